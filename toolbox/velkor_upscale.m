function img2 = velkor_upscale(img, model)
%VELKOR_UPSCALE Upscale an image with a Velkor model.
%   IMG2 = VELKOR_UPSCALE(IMG, SCALE) upscales IMG by the integer factor
%   SCALE (2, 3 or 4) with the default model models/velkor_xSCALE.mat.
%   IMG2 = VELKOR_UPSCALE(IMG, MODEL) uses MODEL, a model struct (see
%   VELKOR_LOAD_MODEL) or the name of a model .mat file; MODEL.scale is the
%   factor.
%
%   IMG is the low-resolution image: grey (M x N) or RGB (M x N x 3), of
%   class uint8, uint16, single or double (floating-point images in 0..1).
%   IMG2 is SCALE*M x SCALE*N (x 3), of the class of IMG and in its range.
%
%   Method: an RGB image is converted to YCbCr (ITU-R BT.601, as
%   rgb2ycbcr); the luma (or the grey image) is enlarged bicubic (the kernel
%   and border rule of imresize's bicubic) and refined by the model's
%   upscaling pass, which adds the detail it predicts for every patch; the
%   chroma is enlarged bicubic; the result goes back to RGB (as ycbcr2rgb).
%   A model made of several stages runs them one after another on the luma,
%   and a model with back-projection then draws the luma back towards the
%   input: shrunk bicubic to the input's size, the difference enlarged
%   bicubic and added, for the model's number of rounds.
%   Values are clipped to the input class's range (to 0..1 for a
%   floating-point image whose values all lie in 0..1). An image smaller
%   than one patch of the model comes out bicubic. The whole job runs in
%   native code on all cores, in single precision; a floating-point RGB
%   image must have its values in 0..1.
%
%   The default models are loaded once and kept, with their native
%   instances, until VELKOR_UPSCALE is cleared (clear velkor_upscale,
%   clear functions, clear all); a default model file that changed on disk
%   is loaded again. A model struct or file name is loaded for each call.
%   To reuse one model of your own for many images, see VELKORUPSCALER.
%
%   Ctrl-C stops a long call within about a second with the error
%   'velkor:interrupted'.
%
%   Example:
%       velkor_setup;
%       lr = imread('photo.png');
%       imwrite(velkor_upscale(lr, 3), 'photo_x3.png');
%
%   See also VELKOR_SETUP, VELKORUPSCALER, VELKOR_TRAIN, VELKOR_EVALUATE.

if nargin ~= 2
    error('velkor:usage', 'Usage: img2 = velkor_upscale(img, scale) or velkor_upscale(img, model).');
end
if ~(isnumeric(model) && isscalar(model)) && ~ischar(model) && ~isstruct(model)
    error('velkor:usage', 'velkor_upscale: the second input must be a scale, a model or a model file name.');
end
if ~(isnumeric(img) || islogical(img)) || ~isreal(img) || ndims(img) > 3 || ...
        ~any(size(img, 3) == [1 3]) || isempty(img)
    error('velkor:usage', 'velkor_upscale: IMG must be a non-empty real grey (M x N) or RGB (M x N x 3) image.');
end
if ~any(strcmp(class(img), {'uint8', 'uint16', 'single', 'double'}))
    error('velkor:usage', 'velkor_upscale: unsupported image class %s.', class(img));
end

if isnumeric(model)
    h = default_upscaler(model);
else
    if ischar(model)
        model = velkor_load_model(model);
    else
        velkor_check_model(model, 'velkor_upscale');
    end
    h = new_instance(model);
    ended = onCleanup(@() VelkorUpscale_interface_mex('delete', h)); %#ok<NASGU>
end
img2 = VelkorUpscale_interface_mex('upscale', h, img);
end

function h = new_instance(model)
% A native instance of a checked model.
h = velkor_new_upscaler(model);
end

function h = default_upscaler(scale)
% The native instance of the default model of this scale, built on first
% use and kept while the file on disk stays the same. Each instance is
% ended by the onCleanup object kept beside it, when the cache entry is
% replaced or the cache is cleared with this function.
persistent cache
if isempty(cache)
    cache = struct('scale', {}, 'stamp', {}, 'handle', {}, 'cleanup', {});
end
file = velkor_default_model_file(scale);
info = dir(file);
stamp = [info.datenum, info.bytes];
k = find([cache.scale] == scale, 1);
if ~isempty(k) && isequal(cache(k).stamp, stamp)
    h = cache(k).handle;
    return;
end
h = new_instance(velkor_load_model(file));
entry = struct('scale', scale, 'stamp', stamp, 'handle', h, ...
               'cleanup', onCleanup(@() VelkorUpscale_interface_mex('delete', h)));
if isempty(k)
    cache(end + 1) = entry;
else
    cache(k) = entry;
end
end
