function info = velkor_info()
%VELKOR_INFO The version, instruction set, threads and default models in use.
%   VELKOR_INFO prints the version of Velkor, the folders of the toolbox
%   and of the MEX modules, and what the modules run with: the
%   instruction-set level of their vector code, the best level that this
%   processor runs, the levels built into them, the number of threads a
%   call uses; then whether the image functions that target sizes,
%   training, evaluation and the demo need are at hand, and the default
%   models found.
%
%   INFO = VELKOR_INFO returns the same as a struct, without printing:
%     isa        the level in use: 'baseline', 'avx2' or 'avx512' (the
%                baseline is SSE2 on x86-64 and NEON on 64-bit ARM)
%     isaBest    the best level that this processor and build run
%     isaBuilt   the levels built into the modules (a cell of names)
%     isaForced  true when the environment variable VELKOR_ISA chose it
%     threads    the threads a call runs on unless 'Threads' says fewer
%     mexDir     the folder of the module VelkorUpscale_interface_mex
%     models     the default model files found (a cell of file names)
%     version    the version of Velkor, as text ('0.1.0'; 'unknown' when
%                neither the repository's CMakeLists.txt nor the installed
%                package's DESCRIPTION is found)
%     toolboxDir the folder of the toolbox's functions
%     imagePackage  true when imresize and rgb2ycbcr can be called (the
%                image package in Octave, the Image Processing Toolbox in
%                MATLAB); velkor_info does not load the package
%
%   The modules choose their level once, when they are loaded: the best
%   one the processor runs, or the one that VELKOR_ISA names
%   (setenv('VELKOR_ISA', 'avx2') before the first call, or in the shell
%   before the host starts). A level the processor cannot run is refused
%   with the warning 'velkor:isaUnavailable' and the best one is used.
%   Every level gives the same results bit for bit.
%
%   Errors: 'velkor:missingMex' when the module is not on the path (run
%   velkor_setup).
%
%   Example:
%       velkor_setup; velkor_info
%
%   See also VELKOR_SETUP, VELKOR_BUILD.

velkor_require_mex('VelkorUpscale_interface_mex');
[level, best, built, threads] = VelkorUpscale_interface_mex('info');
s.isa = level;
s.isaBest = best;
s.isaBuilt = strsplit(built, ' ');
s.isaForced = strcmp(getenv('VELKOR_ISA'), level);
s.threads = threads;
s.mexDir = fileparts(which('VelkorUpscale_interface_mex'));
s.models = {};
s.version = velkor_version();
s.toolboxDir = fileparts(mfilename('fullpath'));
s.imagePackage = velkor_require_image_package('velkor_info', 'query');
for scale = 2:4
    try
        s.models{end + 1} = velkor_default_model_file(scale, 'velkor_info');
    catch err
        if ~strcmp(err.identifier, 'velkor:noModel')
            rethrow(err);
        end
    end
end
if nargout > 0
    info = s;
    return;
end
how = 'the best this processor runs';
if s.isaForced
    how = 'chosen by VELKOR_ISA';
elseif ~strcmp(s.isa, s.isaBest)
    how = sprintf('the best is %s', s.isaBest);
end
fprintf('Velkor %s\n', s.version);
fprintf('  toolbox          %s\n', s.toolboxDir);
fprintf('  modules          %s\n', s.mexDir);
fprintf('  instruction set  %s (%s; built: %s)\n', s.isa, how, strjoin(s.isaBuilt, ', '));
fprintf('  threads          %d\n', s.threads);
if s.imagePackage
    fprintf('  image functions  imresize and rgb2ycbcr at hand\n');
else
    fprintf('  image functions  missing: target sizes, velkor_train, velkor_evaluate and velkor_demo need them\n');
end
if isempty(s.models)
    fprintf('  default models   none found\n');
else
    fprintf('  default models   %s\n', s.models{1});
    fprintf('                   %s\n', s.models{2:end});
end
end
