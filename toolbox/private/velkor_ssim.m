function s = velkor_ssim(a, b)
% Mean structural similarity of two images in 0..255: an 11 x 11 Gaussian
% window of standard deviation 1.5, K1 = 0.01, K2 = 0.03, L = 255, computed
% where the window lies wholly inside the image. Images smaller than the
% window are compared as one window.
a = double(a);
b = double(b);
C1 = (0.01 * 255) ^ 2;
C2 = (0.03 * 255) ^ 2;
x = -5:5;
g = exp(-x .^ 2 / (2 * 1.5 ^ 2));
g = g / sum(g);
w = g' * g;
if size(a, 1) < 11 || size(a, 2) < 11
    w = ones(size(a)) / numel(a);
end
mu1 = conv2(a, w, 'valid');
mu2 = conv2(b, w, 'valid');
s11 = conv2(a .* a, w, 'valid') - mu1 .^ 2;
s22 = conv2(b .* b, w, 'valid') - mu2 .^ 2;
s12 = conv2(a .* b, w, 'valid') - mu1 .* mu2;
map = ((2 * mu1 .* mu2 + C1) .* (2 * s12 + C2)) ./ ((mu1 .^ 2 + mu2 .^ 2 + C1) .* (s11 + s22 + C2));
s = mean(map(:));
end
