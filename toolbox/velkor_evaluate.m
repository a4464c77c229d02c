function [results, means] = velkor_evaluate(images, scale, model, varargin)
%VELKOR_EVALUATE Score bicubic and a Velkor model by PSNR and SSIM on luma.
%   RESULTS = VELKOR_EVALUATE(IMAGES, SCALE) scores bicubic interpolation.
%   RESULTS = VELKOR_EVALUATE(IMAGES, SCALE, MODEL) scores bicubic and MODEL
%   (a model struct, a .mat file name, a scale N for the default model
%   models/velkor_xN.mat, or [] for none).
%   [RESULTS, MEANS] = VELKOR_EVALUATE(...) also returns the means apart.
%   RESULTS = VELKOR_EVALUATE(..., 'quiet', true) prints nothing.
%
%   IMAGES are high-resolution images as for VELKOR_TRAIN: a folder name, a
%   file name, an image array, or a cell array of file names and arrays;
%   floating-point images must hold values in 0..1. Each must be at least
%   3 SCALE x 3 SCALE pixels once cropped to a multiple of SCALE, so that
%   pixels remain inside the border that step 4 leaves out; a smaller one
%   is refused with 'velkor:badImage' naming it, before any work.
%
%   The protocol, the one of published super-resolution tables:
%     1. luma: the Y channel of rgb2ycbcr on the uint8 image (a grey image is
%        its own luma), taken as double in 0..1;
%     2. crop the image to a multiple of SCALE rows and columns;
%     3. shrink it by SCALE and enlarge the result back, each with bicubic
%        imresize (this is the bicubic result); the model's result is what
%        velkor_upscale makes of the shrunk image (the same bicubic
%        enlargement, in single precision, refined by the upscaling pass);
%     4. round results and reference to uint8 (0..255) and shave SCALE
%        pixels off every border;
%     5. PSNR = 10 log10(255^2 / mean squared error); SSIM with an 11 x 11
%        Gaussian window of standard deviation 1.5, K1 = 0.01, K2 = 0.03,
%        L = 255, over the valid part of the image, averaged.
%
%   RESULTS is a struct array, one element per image and a last one named
%   'mean' holding the means, with fields name, rows, cols, bicubicPsnr,
%   bicubicSsim, modelPsnr, modelSsim (NaN without a model) and seconds (the
%   time of the model's enlargement and pass). MEANS is that last element
%   alone: name 'mean', rows and cols NaN, and every score and the seconds
%   the mean over the images, RESULTS(1:end-1). RESULTS keeps the mean as
%   its last element, so that callers which read
%   RESULTS(end) or RESULTS(1:end-1) go on working; the images alone are
%   RESULTS(1:end-1).
%
%   Unless quiet, a table is printed: per image and for the mean, the size,
%   the PSNR and SSIM of bicubic and of Velkor, and the gain, Velkor minus
%   bicubic, in dB of PSNR and in SSIM (NaN without a model). The gain of
%   the mean row is the mean of the gains, which is the difference of the
%   means.
%
%   Example:
%       velkor_evaluate('data/cache/photos/val', 2, 'models/velkor_x2.mat');
%
%   See also VELKOR_TRAIN, VELKOR_UPSCALE.

if nargin < 2
    error('velkor:usage', 'Usage: [results, means] = velkor_evaluate(images, scale, model).');
end
if nargin < 3
    model = [];
end
velkor_require_image_package('velkor_evaluate');
quiet = false;
for k = 1:2:numel(varargin)
    if strcmpi(varargin{k}, 'quiet') && k < numel(varargin)
        quiet = logical(varargin{k + 1});
    else
        error('velkor:usage', 'velkor_evaluate: the only option is ''quiet'' followed by true or false.');
    end
end
velkor_check_scale(scale, 'velkor_evaluate');
upscaler = [];
if ischar(model) || (isnumeric(model) && isscalar(model))
    model = velkor_load_model(model);
end
if ~isempty(model)
    velkor_check_model(model);
    if model.scale ~= scale
        error('velkor:usage', 'velkor_evaluate: the model is for x%d, not x%d.', model.scale, scale);
    end
    upscaler = VelkorUpscaler(model);
end

[pixels, names] = velkor_read_images(images, 'velkor_evaluate');
% Every image must keep pixels inside the border that the scores leave out,
% once cropped to a multiple of the scale; checked before any work.
least = scale * (2 + 1);
for k = 1:numel(pixels)
    [M, N] = size(pixels{k}(:, :, 1));
    M = M - mod(M, scale);
    N = N - mod(N, scale);
    if M < least || N < least
        error('velkor:badImage', ['velkor_evaluate: image %d (%s) is too small to score at x%d: it is %d x %d ' ...
                                  'after cropping to a multiple of the scale, and the scores, which leave out ' ...
                                  'a border of %d pixels, need at least %d x %d.'], ...
              k, names{k}, scale, M, N, scale, least, least);
    end
end
row = struct('name', '', 'rows', 0, 'cols', 0, 'bicubicPsnr', NaN, 'bicubicSsim', NaN, ...
             'modelPsnr', NaN, 'modelSsim', NaN, 'seconds', NaN);
results = repmat(row, 1, numel(pixels) + 1);
for k = 1:numel(pixels)
    hr = velkor_luma(pixels{k}, scale);
    lr = imresize(hr, 1 / scale, 'bicubic');
    bicubic = imresize(lr, scale, 'bicubic');
    r = row;
    r.name = names{k};
    [r.rows, r.cols] = size(hr);
    [r.bicubicPsnr, r.bicubicSsim] = velkor_scores(hr, bicubic, scale);
    if ~isempty(upscaler)
        t = tic;
        refined = double(upscaler.upscale(single(lr)));
        r.seconds = toc(t);
        [r.modelPsnr, r.modelSsim] = velkor_scores(hr, refined, scale);
    end
    results(k) = r;
end
if ~isempty(upscaler)
    delete(upscaler);
end
m = row;
m.name = 'mean';
fields = {'bicubicPsnr', 'bicubicSsim', 'modelPsnr', 'modelSsim', 'seconds'};
for f = 1:numel(fields)
    m.(fields{f}) = mean([results(1:end - 1).(fields{f})]);
end
m.rows = NaN;
m.cols = NaN;
results(end) = m;
means = m;
if ~quiet
    velkor_print_scores(results, scale);
end
end

function [p, s] = velkor_scores(reference, estimate, scale)
a = double(uint8(reference * 255));
b = double(uint8(estimate * 255));
a = a(1 + scale:end - scale, 1 + scale:end - scale);
b = b(1 + scale:end - scale, 1 + scale:end - scale);
p = 10 * log10(255 ^ 2 / mean((a(:) - b(:)) .^ 2));
s = velkor_ssim(a, b);
end

function velkor_print_scores(results, scale)
% The table of RESULTS, the mean last, with the gain of Velkor over bicubic.
fprintf('\n x%d  %-30s %11s  %15s  %15s  %16s\n', scale, 'image', 'size', 'bicubic', 'Velkor', 'gain');
fprintf('     %-30s %11s  %7s %7s  %7s %7s  %7s %8s\n', '', '', 'PSNR', 'SSIM', 'PSNR', 'SSIM', 'dB', 'SSIM');
for k = 1:numel(results)
    r = results(k);
    if k == numel(results)
        fprintf('     %s\n', repmat('-', 1, 97));
        dims = '';
    else
        dims = sprintf('%dx%d', r.rows, r.cols);
    end
    fprintf('     %-30s %11s  %7.2f %7.4f  %7.2f %7.4f  %7s %8s\n', r.name, dims, ...
            r.bicubicPsnr, r.bicubicSsim, r.modelPsnr, r.modelSsim, ...
            velkor_signed(r.modelPsnr - r.bicubicPsnr, 2), velkor_signed(r.modelSsim - r.bicubicSsim, 4));
end
end

function text = velkor_signed(v, digits)
% V with its sign and DIGITS decimals; NaN (no model) without a sign.
if isnan(v)
    text = 'NaN';
else
    text = sprintf('%+.*f', digits, v);
end
end
