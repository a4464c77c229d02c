% Which route velkor_upscale takes to scales above 4 (see docs/toolbox.md):
% luma PSNR (the protocol of velkor_evaluate: Y of rgb2ycbcr on uint8,
% crop to a multiple of S, bicubic shrink by S, result rounded to uint8,
% S pixels shaved off every border) of the routes to scales 5, 6 and 8 on
% the validation photographs: one default model or two in a row, then a
% bicubic imresize to the size imresize gives for S.
1;
function p = score(reference, estimate, s)
  a = double(uint8(reference * 255));
  b = double(uint8(estimate * 255));
  a = a(1 + s:end - s, 1 + s:end - s);
  b = b(1 + s:end - s, 1 + s:end - s);
  p = 10 * log10(255 ^ 2 / mean((a(:) - b(:)) .^ 2));
end

root = getenv('VELKOR_ROOT');
addpath(fullfile(root, 'toolbox'));
velkor_setup;
folder = fullfile(root, 'data', 'cache', 'photos', 'val');
list = dir(fullfile(folder, '*.png'));
U = cell(1, 4);
for m = 2:4
  U{m} = VelkorUpscaler(m);
end
routes = {[2], [3], [4], [2 2], [2 3], [3 2], [2 4], [4 2], [3 3]};
names = [{'bicubic'}, cellfun(@(r) strjoin(arrayfun(@(x) sprintf('x%d', x), r, 'UniformOutput', false), '+'), routes, 'UniformOutput', false)];
for s = [5 6 8]
  psnr = zeros(numel(list), numel(routes) + 1);
  secs = zeros(1, numel(routes) + 1);
  for k = 1:numel(list)
    img = imread(fullfile(folder, list(k).name));
    if size(img, 3) == 3
      img = rgb2ycbcr(img);
      img = img(:, :, 1);
    end
    img = img(1:end - mod(end, s), 1:end - mod(end, s));
    hr = double(img) / 255;
    lr = imresize(hr, 1 / s, 'bicubic');
    target = ceil(s * size(lr));
    psnr(k, 1) = score(hr, imresize(lr, s, 'bicubic'), s);
    for r = 1:numel(routes)
      t = tic;
      x = single(lr);
      for m = routes{r}
        x = U{m}.upscale(x);
      end
      if ~isequal(size(x), target)
        x = min(max(imresize(x, target, 'bicubic'), 0), 1);
      end
      secs(r + 1) = secs(r + 1) + toc(t);
      psnr(k, r + 1) = score(hr, double(x), s);
    end
  end
  fprintf('\nx%d, mean luma PSNR over %d validation photographs (dB):\n', s, numel(list));
  means = mean(psnr, 1);
  for r = 1:numel(names)
    fprintf('  %-8s %7.3f   (%+.3f vs x4 then bicubic; better on %2d of %d; %5.1f s in all)\n', names{r}, means(r), ...
            means(r) - means(4), sum(psnr(:, r) > psnr(:, 4)), numel(list), secs(r));
  end
end
