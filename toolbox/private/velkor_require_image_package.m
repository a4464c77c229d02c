function available = velkor_require_image_package(caller, onMissing)
% Whether the image-processing functions the toolbox calls (imresize and
% rgb2ycbcr) can be called: in GNU Octave those of the image package, which
% is loaded here when it is installed but not loaded yet; in MATLAB those of
% the Image Processing Toolbox. velkor_upscale (any scale or target size)
% and VelkorUpscaler need neither; training, evaluation and the demo do.
%
% ONMISSING says what happens when they cannot be called:
%   'error'    (the default) raise the error 'velkor:missingPackage', which
%              says that CALLER needs the package and how to install it
%   'warning'  warn with the identifier 'velkor:missingPackage' (the text
%              velkor_setup gives: what works without it and how to install
%              it) and return false
%   'query'    return false, without loading anything or saying anything
if nargin < 2
    onMissing = 'error';
end
available = velkor_image_functions_present();
if available || strcmp(onMissing, 'query')
    return;
end
isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
if isOctave
    try
        pkg('load', 'image');
    catch
        % Not installed (or broken): said below, in our own words.
    end
    available = velkor_image_functions_present();
    if available
        return;
    end
    package = 'the image package';
    install = ['Install it with "pkg install -forge image" (or, on Debian and Ubuntu, ' ...
               'the system package octave-image), then run "pkg load image".'];
else
    package = 'the Image Processing Toolbox';
    install = 'Install it with the Add-On Explorer.';
end
switch onMissing
    case 'warning'
        warning('velkor:missingPackage', ...
                ['%s: %s could not be loaded. velkor_upscale (any scale or target size) and VelkorUpscaler ' ...
                 'work without it; velkor_train, velkor_evaluate and velkor_demo need it. %s'], caller, package, install);
    otherwise
        error('velkor:missingPackage', '%s needs %s (imresize and rgb2ycbcr), which could not be loaded. %s', ...
              caller, package, install);
end
end

function present = velkor_image_functions_present()
present = exist('imresize') ~= 0 && exist('rgb2ycbcr') ~= 0; %#ok<EXIST>
end
