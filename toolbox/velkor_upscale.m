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
%   Method: an RGB image is converted to YCbCr with rgb2ycbcr; the image is
%   enlarged with bicubic imresize; the luma (or the grey image) is refined
%   by the model's upscaling pass, which adds the detail it predicts for
%   every patch; chroma stays bicubic; the result goes back to RGB with
%   ycbcr2rgb. Values are clipped to the input class's range (to 0..1 for a
%   floating-point image whose values all lie in 0..1). An image smaller than
%   one patch of the model comes out bicubic.
%
%   Example:
%       velkor_setup;
%       lr = imread('photo.png');
%       imwrite(velkor_upscale(lr, 3), 'photo_x3.png');
%
%   See also VELKOR_SETUP, VELKOR_TRAIN, VELKOR_EVALUATE, VELKORSUPERRES.

if nargin ~= 2
    error('velkor:usage', 'Usage: img2 = velkor_upscale(img, scale) or velkor_upscale(img, model).');
end
if isnumeric(model) && isscalar(model)
    model = velkor_load_model(model);
elseif ischar(model)
    model = velkor_load_model(model);
elseif isstruct(model)
    velkor_check_model(model, 'velkor_upscale');
else
    error('velkor:usage', 'velkor_upscale: the second input must be a scale, a model or a model file name.');
end
if ~(isnumeric(img) || islogical(img)) || ~isreal(img) || ndims(img) > 3 || ...
        ~any(size(img, 3) == [1 3]) || isempty(img)
    error('velkor:usage', 'velkor_upscale: IMG must be a non-empty real grey (M x N) or RGB (M x N x 3) image.');
end
scale = double(model.scale);
cls = class(img);

switch cls
    case 'uint8'
        x = double(img) / 255;
        clip = true;
    case 'uint16'
        x = double(img) / 65535;
        clip = true;
    case {'single', 'double'}
        x = double(img);
        clip = all(x(:) >= 0 & x(:) <= 1);
    otherwise
        error('velkor:usage', 'velkor_upscale: unsupported image class %s.', cls);
end

colour = size(x, 3) == 3;
if colour
    x = rgb2ycbcr(x);
end
outSize = [size(x, 1), size(x, 2)] * scale;
y = imresize(x, outSize, 'bicubic');

upscaler = VelkorSuperRes(model);
y(:, :, 1) = double(upscaler.upscaleImagePar(single(y(:, :, 1))));
delete(upscaler);

if colour
    % ycbcr2rgb takes floating-point input only within 0..1.
    y = ycbcr2rgb(min(max(y, 0), 1));
end
if clip
    y = min(max(y, 0), 1);
end

switch cls
    case 'uint8'
        img2 = uint8(y * 255);
    case 'uint16'
        img2 = uint16(y * 65535);
    otherwise
        img2 = cast(y, cls);
end
end
