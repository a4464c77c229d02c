% velkor_upscale on grey and RGB images of every class and awkward sizes,
% its colour handling, and the default models against bicubic on a
% validation photograph.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;

% A model that predicts no detail: velkor_upscale must then equal bicubic
% enlargement with the colour conversions around it.
z = velkor_load_model(2);
if isfield(z, 'stages')
    z = rmfield(z.stages(1), 'backProjection');     % one stage, no rounds
end
z.regressors(:) = 0;
z.defaultRegressor(:) = 0;
rand('seed', 11);
rgb = rand(9, 7, 3);
expect = ycbcr2rgb(min(max(imresize(rgb2ycbcr(rgb), 2, 'bicubic'), 0), 1));
expect = min(max(expect, 0), 1);
got = velkor_upscale(rgb, z);
assert(max(abs(got(:) - expect(:))) < 1e-6, 'a zero model gives bicubic RGB');
grey = rand(13, 8);
got = velkor_upscale(grey, z);
expect = min(max(imresize(grey, 2, 'bicubic'), 0), 1);
assert(max(abs(got(:) - expect(:))) < 1e-6, 'a zero model gives bicubic grey');

% Every class, grey and RGB, sizes that are odd, thin or smaller than a
% patch, and each default scale: output size, class and range.
classes = {'uint8', 'uint16', 'single', 'double'};
sizes = {[1 1], [2 3], [1 9], [6 5], [17 11], [31 24 3], [5 4 3], [1 1 3]};
for s = 2:4
  model = velkor_load_model(s);
  for c = 1:numel(classes)
    for k = 1:numel(sizes)
      x = rand(sizes{k});
      if c <= 2
        x = cast(round(x * double(intmax(classes{c}))), classes{c});
      else
        x = cast(x, classes{c});
      end
      y = velkor_upscale(x, model);
      want = [sizes{k}(1:2) * s, sizes{k}(3:end)];
      what = sprintf('x%d %s %s', s, classes{c}, mat2str(sizes{k}));
      assert(isequal(size(y), want), [what ': size ' mat2str(size(y))]);
      assert(strcmp(class(y), classes{c}), [what ': class ' class(y)]);
      if c > 2
        assert(all(y(:) >= 0 & y(:) <= 1), [what ': range 0..1']);
      end
      assert(all(isfinite(double(y(:)))), [what ': finite']);
    end
  end
end
% The scale argument picks the default model of that scale.
x = uint8(rand(20, 16) * 255);
% (Both run on all threads, so they agree bit for bit.)
byScale = velkor_upscale(x, 3);
byModel = velkor_upscale(x, velkor_load_model(3));
assert(isequal(byScale, byModel), 'scale 3 uses velkor_x3.mat');
byOther = velkor_upscale(x, velkor_load_model(2));
assert(~isequal(size(byOther), size(byScale)), 'another scale gives another size');
% 'Threads' limits one call (or one upscaler) and changes only rounding;
% the cached instance gives all threads back after the call.
x = uint8(255 * imresize(rand(60, 50, 3), 3, 'bicubic'));
full = velkor_upscale(x, 2);
one = velkor_upscale(x, 2, 'Threads', 1);
assert(isequal(size(one), size(full)) && max(abs(double(one(:)) - double(full(:)))) <= 1, ...
       'one thread differs from all by rounding only');
assert(isequal(velkor_upscale(x, 2), full), 'the cached instance runs on all threads again');
U1 = VelkorUpscaler(2, 'threads', 1);
assert(isequal(U1.upscale(x), one), 'VelkorUpscaler takes the same option');
delete(U1);
assert(isequal(velkor_upscale(x, velkor_load_model(2), 'Threads', 1), one), 'a model struct takes it too');
bad = {{'Threads', 0}, {'Threads', 2.5}, {'Threads', 1025}, {'Threads', [1 2]}, {'Threads'}, {'Bogus', 1}, {3, 1}};
for k = 1:numel(bad)
  check_error(@() velkor_upscale(x, 2, bad{k}{:}), 'velkor:badOption', 'velkor_upscale: ');
end
% A floating-point image outside 0..1 is not clipped to 0..1.
y = velkor_upscale(rand(12, 12) * 200, 2);
assert(max(y(:)) > 1, 'values beyond 1 are kept');
% The classes' ranges hold for saturated images too.
y = velkor_upscale(uint8(255 * (rand(24, 24, 3) > 0.5)), 2);
assert(isa(y, 'uint8') && any(y(:) == 255) && any(y(:) == 0), 'uint8 saturates without wrapping');

% Unsupported inputs are refused with a clear message.
bad = {{rand(4, 4, 2), 2}, {int64(ones(4)), 2}, {zeros(0, 3), 2}, {rand(4), -5}, {rand(4), 'absent.mat'}};
for k = 1:numel(bad)
  try
    velkor_upscale(bad{k}{:});
    error('velkor_upscale accepted bad input %d', k);
  catch err
    assert(strncmp(err.identifier, 'velkor:', 7), sprintf('bad input %d: %s', k, err.message));
  end
end

% int32 and uint32: constants come back unchanged, as imresize returns
% them, from the ends of the classes too; and adding a constant to an image
% adds it exactly to the result, grey or RGB, however large the constant.
constants = {repmat(int32(-5), 20, 20), repmat(uint32(4000000001), 20, 20), repmat(int32(123456789), 20, 20), ...
             intmax('int32') * ones(9, 'int32'), intmin('int32') * ones(9, 'int32'), ...
             repmat(uint32(4294967295), 8, 9, 3), repmat(int32(-7), 8, 9, 4)};
for k = 1:numel(constants)
  c = constants{k};
  for s = [2 3]
    got = velkor_upscale(c, s);
    want = repmat(c(1), [s * size(c, 1), s * size(c, 2), size(c, 3)]);
    expect_equal(got, want, sprintf('%s constant %d at x%d', class(c), double(c(1)), s));
  end
end
rand('seed', 12);
grey = int32(1000 * rand(30, 26));
rgb = uint32(1000 * rand(20, 18, 3));
expect_equal(velkor_upscale(grey + 2000000000, 2), velkor_upscale(grey, 2) + 2000000000, 'int32 grey, shifted');
expect_equal(velkor_upscale(grey - 2000000000, 3), velkor_upscale(grey, 3) - 2000000000, 'int32 grey, shifted down');
expect_equal(velkor_upscale(rgb + 4000000000, 2), velkor_upscale(rgb, 2) + 4000000000, 'uint32 RGB, shifted');

% On the sample photograph, which is in the validation split and was never
% trained on, every default model beats bicubic on luma by a clear margin.
photo = imread(fullfile(getenv('VELKOR_ROOT'), 'data', 'sample', 'honey-bee.png'));
for s = 2:4
  r = velkor_evaluate({photo}, s, velkor_load_model(s), 'quiet', true);
  printf('x%d honey-bee: bicubic %.2f dB, Velkor %.2f dB\n', s, r(1).bicubicPsnr, r(1).modelPsnr);
  assert(r(1).modelPsnr > r(1).bicubicPsnr + 0.5, sprintf('x%d model beats bicubic by 0.5 dB', s));
  assert(r(1).modelSsim > r(1).bicubicSsim, sprintf('x%d model beats bicubic SSIM', s));
end
disp('test_toolbox_upscale: all checks passed');
