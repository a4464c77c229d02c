% velkor_upscale of the images in the folder VELKOR_CASES (write_cases.m)
% with whatever toolbox and modules are on the path, on one thread (whose
% result is the same bit for bit on every run), saved to the file
% VELKOR_RESULTS for compare_results.m. Each result must have the input's
% class and scale times its size.
in = getenv('VELKOR_CASES');
rgb = imread(fullfile(in, 'rgb.png'));
grey = imread(fullfile(in, 'grey.png'));
deep = imread(fullfile(in, 'deep.png'));
assert(isa(deep, 'uint16'), 'the 16-bit PNG reads as uint16');
cases = {rgb, 2; grey, 3; deep, 4; single(grey) / 255, 2; double(rgb) / 255, 3};
results = cell(rows(cases), 1);
for k = 1:rows(cases)
  [x, s] = cases{k, :};
  y = velkor_upscale(x, s, 'Threads', 1);
  assert(strcmp(class(y), class(x)), sprintf('case %d: class %s, expected %s', k, class(y), class(x)));
  assert(isequal([size(y, 1), size(y, 2), size(y, 3)], [s * size(x, 1), s * size(x, 2), size(x, 3)]), ...
         sprintf('case %d: size %s for scale %d of %s', k, mat2str(size(y)), s, mat2str(size(x))));
  results{k} = y;
end
save('-binary', getenv('VELKOR_RESULTS'), 'results');
