function img2 = velkor_upscale(img, model, varargin)
%VELKOR_UPSCALE Upscale an image with a Velkor model.
%   IMG2 = VELKOR_UPSCALE(IMG, SCALE) upscales IMG by the whole factor
%   SCALE (2, 3 or 4) with the default model models/velkor_xSCALE.mat.
%   IMG2 = VELKOR_UPSCALE(IMG, MODEL) uses MODEL, a model struct (see
%   VELKOR_LOAD_MODEL) or the name of a model .mat file; MODEL.scale is the
%   factor.
%   IMG2 = VELKOR_UPSCALE(IMG, [ROWS COLS]) makes an image of exactly ROWS x
%   COLS pixels: the default model whose scale (2, 3 or 4) is nearest to the
%   larger of ROWS/M and COLS/N upscales IMG, and a bicubic IMRESIZE to
%   [ROWS COLS] follows. One of ROWS and COLS may be NaN: it is then
%   computed from the other to keep the aspect ratio, as in IMRESIZE.
%
%   IMG is the low-resolution image: grey (M x N), RGB (M x N x 3) or RGBA
%   (M x N x 4), of class uint8, uint16, uint32, int8, int16, int32,
%   logical, single or double (floating-point images hold finite values
%   of magnitude at most 1e15, in 0..1 for colour). IMG2 is SCALE*M x SCALE*N (x 3 or x 4), of the
%   class of IMG and in its range. The module works on uint8, uint16,
%   single and double; int8 and int16 are shifted to uint8 and uint16,
%   int32 and uint32 shifted by the image's least value (a grey image
%   then runs as it is, a colour one mapped to 0..1 over its own range;
%   the job is in single precision, so values are exact up to a range of
%   2^24 and about 24 bits of the range count beyond; constants come back
%   unchanged),
%   logical taken as uint8 0 or 255, and the result is brought back (a
%   logical result is true where the enlarged value reaches half the
%   range). The alpha channel of an RGBA image is enlarged bicubic on its
%   own and clipped to the range of the class.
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
%   native code on all cores, in single precision.
%
%   IMG2 = VELKOR_UPSCALE(..., 'Threads', N) runs the job on at most N
%   threads (1..1024) instead of all cores (OMP_NUM_THREADS, set before the
%   host starts, limits them for every call). Only rounding in the pass
%   depends on it, between one thread and more than one.
%
%   The default models are loaded once and kept, with their native
%   instances, until VELKOR_UPSCALE is cleared (clear velkor_upscale,
%   clear functions, clear all); a default model file that changed on disk
%   is loaded again. A model struct or file name is loaded for each call.
%   To reuse one model of your own for many images, see VELKORUPSCALER.
%
%   Errors: 'velkor:usage' (wrong number or kind of inputs),
%   'velkor:badImage' (IMG of another shape or class, NaN or Inf values, a
%   floating-point colour image outside 0..1), 'velkor:badScale' (SCALE or
%   [ROWS COLS] not positive whole numbers), 'velkor:noModel' (no default
%   model of that scale), 'velkor:badModel' (a faulty model),
%   'velkor:outOfMemory' (a target size [ROWS COLS] whose result would hold
%   more than 2^48 values or need more memory than the machine can give,
%   refused before any work; or the module's memory ran out). Ctrl-C stops
%   a long call within about a second with the error 'velkor:interrupted';
%   so do SIGTERM and SIGHUP, after which the host ends as it does on them.
%
%   Example:
%       velkor_setup;
%       lr = imread('photo.png');
%       imwrite(velkor_upscale(lr, 3), 'photo_x3.png');
%       imwrite(velkor_upscale(lr, [1080 NaN]), 'photo_1080.png');
%
%   See also VELKOR_SETUP, VELKORUPSCALER, VELKOR_TRAIN, VELKOR_EVALUATE.

if nargin < 2
    error('velkor:usage', 'Usage: img2 = velkor_upscale(img, scale), velkor_upscale(img, [rows cols]) or velkor_upscale(img, model).');
end
threads = velkor_threads_option(varargin, 'velkor_upscale');
if ~(isnumeric(model) && any(numel(model) == [1 2])) && ~ischar(model) && ~isstruct(model)
    error('velkor:usage', 'velkor_upscale: the second input must be a scale, a target size [ROWS COLS], a model or a model file name.');
end
velkor_check_image(img, 'velkor_upscale');

target = [];
if isnumeric(model) && numel(model) == 2
    target = velkor_target_size(model, size(img, 1), size(img, 2));
    velkor_require_image_package('velkor_upscale');
    velkor_check_target_memory(target, size(img, 3), class(img));
    ratio = max(target ./ [size(img, 1), size(img, 2)]);
    model = min(max(round(ratio), 2), 4);
end
if isnumeric(model)
    velkor_check_scale(model, 'velkor_upscale');
    h = default_upscaler(model);
    if ~isempty(threads)
        % The cached instance goes back to all threads after this call.
        restore = onCleanup(@() VelkorUpscale_interface_mex('threads', h, 0)); %#ok<NASGU>
    end
else
    if ischar(model)
        model = velkor_load_model(model);
    else
        velkor_check_model(model, 'velkor_upscale');
    end
    h = new_instance(model);
    ended = onCleanup(@() VelkorUpscale_interface_mex('delete', h)); %#ok<NASGU>
end
if ~isempty(threads)
    VelkorUpscale_interface_mex('threads', h, threads);
end
img2 = velkor_run_upscale(h, img, 'velkor_upscale', target);
end

function target = velkor_target_size(target, height, width)
% [ROWS COLS] as positive whole numbers; one NaN keeps the aspect ratio of
% an image of HEIGHT x WIDTH pixels.
if ~isreal(target) || sum(isnan(target)) > 1
    error('velkor:badScale', 'velkor_upscale: the target size [ROWS COLS] must hold two positive whole numbers (one of them may be NaN).');
end
target = double(target(:)');
if isnan(target(1))
    target(1) = max(1, round(target(2) * height / width));
elseif isnan(target(2))
    target(2) = max(1, round(target(1) * width / height));
end
if any(~isfinite(target)) || any(target < 1) || any(target ~= fix(target))
    error('velkor:badScale', 'velkor_upscale: the target size [ROWS COLS] must hold two positive whole numbers (one of them may be NaN).');
end
end

function velkor_check_target_memory(target, channels, cls)
% Refuse, before any work, a target size whose result cannot be made: one
% of more than 2^48 values (beyond any memory, and beyond what sizes
% computed from it may hold), or one that needs more memory than the module
% says a call may still have. The estimate is the result in the image's
% class and two double-precision working copies of it, which imresize
% makes.
values = target(1) * target(2) * channels;
if values > 2 ^ 48
    error('velkor:outOfMemory', ...
          'velkor_upscale: the target size [%d %d] would hold more than 2^48 values.', target(1), target(2));
end
switch cls
    case 'double'
        perValue = 8;
    case {'single', 'int32', 'uint32'}
        perValue = 4;
    case {'int16', 'uint16'}
        perValue = 2;
    otherwise
        perValue = 1;
end
if values * (perValue + 2 * 8) > velkor_memory_available()
    error('velkor:outOfMemory', ...
          'velkor_upscale: the target size [%d %d] needs more memory than this machine can give.', ...
          target(1), target(2));
end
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
listing = dir(file);
stamp = [listing.datenum, listing.bytes];
k = find([cache.scale] == scale, 1);
if ~isempty(k) && isequal(cache(k).stamp, stamp)
    h = cache(k).handle;
    return;
end
h = new_instance(velkor_load_model(file));
% The handle to the module is taken now: the instance is ended even when
% the module has left the path by then (as after "pkg unload velkor").
module = @VelkorUpscale_interface_mex;
entry = struct('scale', scale, 'stamp', stamp, 'handle', h, ...
               'cleanup', onCleanup(@() module('delete', h)));
if isempty(k)
    cache(end + 1) = entry;
else
    cache(k) = entry;
end
end
