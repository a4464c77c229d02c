function y = velkor_luma(img, scale)
% Luma of an image as the evaluation protocol takes it: the Y channel of
% rgb2ycbcr on the uint8 image (a grey image is its own luma), cropped to a
% multiple of SCALE, as double in 0..1.
img = velkor_to_uint8(img);
if size(img, 3) == 3
    img = rgb2ycbcr(img);
    img = img(:, :, 1);
elseif size(img, 3) ~= 1
    error('velkor:usage', 'Images must be grey (M x N) or RGB (M x N x 3).');
end
if nargin > 1
    img = img(1:end - mod(end, scale), 1:end - mod(end, scale));
end
y = double(img) / 255;
end
