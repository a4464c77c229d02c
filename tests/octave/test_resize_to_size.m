% The module's bicubic resize to any size ('resize'): against the rule
% written out here in double precision (cubic kernel a = -0.5, widened by
% 1 / scale when shrinking, weights summing to 1, mirrored borders) for
% sizes up, down, mixed and degenerate; integer classes as the single
% result rounded; every channel alone; the same bits on one thread and on
% all; and its refusals.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;
U = VelkorUpscaler(2);
h = U.mexHandle;
resize = @(img, t) VelkorUpscale_interface_mex('resize', h, img, t);

function w = cubic(d)
  a = abs(d);
  w = (1.5 * a .^ 3 - 2.5 * a .^ 2 + 1) .* (a <= 1) + (-0.5 * a .^ 3 + 2.5 * a .^ 2 - 4 * a + 2) .* (a > 1 & a < 2);
end
% The Lo x L matrix that resizes an axis of L pixels to Lo.
function W = axis_matrix(L, Lo)
  s = Lo / L;
  width = 4 / min(s, 1);
  u = (1:Lo)' / s + 0.5 * (1 - 1 / s);
  taps = floor(u - width / 2) + (0:ceil(width) + 1);
  w = min(s, 1) * cubic(min(s, 1) * (u - taps));
  w = w ./ sum(w, 2);
  mirrored = [1:L, L:-1:1];
  taps = mirrored(mod(taps - 1, 2 * L) + 1);
  W = zeros(Lo, L);
  for p = 1:columns(taps)
    W = W + full(sparse(1:Lo, taps(:, p), w(:, p), Lo, L));
  end
end

rand('seed', 5);
% Input size, output size.
cases = {
  [40 50],  [97 131];    % up by a scale that is not whole
  [40 50],  [29 37];     % down, antialiased
  [40 50],  [100 21];    % rows up, columns down
  [40 50],  [40 77];     % rows kept
  [40 50],  [13 50];     % columns kept
  [200 3],  [3 200];     % a large shrink and a large enlargement
  [1 1],    [5 4];       % one pixel
  [2 3],    [7 1];       % axes shorter than the kernel
  [1 9],    [1 4];       % a single row
};
for k = 1:rows(cases)
  [in, out] = cases{k, :};
  x = rand(in);
  want = axis_matrix(in(1), out(1)) * x * axis_matrix(in(2), out(2))';
  got = resize(single(x), out);
  assert(isa(got, 'single') && isequal(size(got), out), sprintf('case %d: size and class', k));
  err = max(abs(double(got(:)) - want(:)));
  assert(err < 1e-6, sprintf('case %d: %s to %s differs from the rule by %g', k, mat2str(in), mat2str(out), err));
  printf('%s -> %s: %.2g from the rule in double\n', mat2str(in), mat2str(out), err);
end

% Integer classes are the single result rounded half away from zero and
% saturated; double holds the single result; channels go one by one.
x8 = uint8(255 * rand(31, 23, 3));
x8(1:4, :, 1) = 255;   % overshoot near a bright edge saturates
x8(1:4, :, 2) = 0;
single8 = resize(single(x8), [47 70]);
expect_equal(resize(x8, [47 70]), uint8(single8), 'uint8: the single result rounded');
x16 = uint16(65535 * rand(31, 23));
expect_equal(resize(x16, [19 50]), uint16(resize(single(x16), [19 50])), 'uint16: the single result rounded');
xd = double(single(rand(31, 23, 4)));
got = resize(xd, [50 11]);
assert(isa(got, 'double'), 'double in, double out');
expect_equal(got, double(resize(single(xd), [50 11])), 'double: the single result');
for c = 1:4
  expect_equal(got(:, :, c), double(resize(single(xd(:, :, c)), [50 11])), sprintf('channel %d alone', c));
end
expect_equal(resize(x8, [31 23]), x8, 'the same size gives the image');

% Large enough to be shared out among threads: one thread gives the same.
big = single(rand(300, 401));
all = resize(big, [517 233]);
VelkorUpscale_interface_mex('threads', h, 1);
one = resize(big, [517 233]);
VelkorUpscale_interface_mex('threads', h, 0);
expect_equal(one, all, 'one thread and all');

% Values up to the bound give finite sums; NaN passes through.
near = resize(1e15 * ones(5), [7 9]);
assert(all(isfinite(near(:))) && max(abs(near(:) - 1e15)) <= 1e15 * 1e-6, 'values at the bound resize to finite values');
nanImage = single(rand(12)); nanImage(2, 2) = NaN;
withNaN = resize(nanImage, [20 20]);
assert(any(isnan(withNaN(:))) && any(isfinite(withNaN(:))), 'NaN passes through the resize');

% The refusals, each with its own sentence.
bad = {
  @() VelkorUpscale_interface_mex('resize', h),   'velkor:badInput', 'Resize: Image (input 3) is missing.';
  @() resize(int8(x8), [4 4]),                     'velkor:badInput', 'Resize: Image (input 3) must be a real uint8, uint16, single or double array.';
  @() resize(complex(xd), [4 4]),                  'velkor:badInput', 'Resize: Image (input 3) must be a real uint8, uint16, single or double array.';
  @() resize(zeros(2, 2, 2, 2), [4 4]),            'velkor:badInput', 'Resize: Image (input 3) must be M x N or M x N x C.';
  @() resize(zeros(0, 3), [4 4]),                  'velkor:badInput', 'Resize: Image (input 3) must not be empty.';
  @() VelkorUpscale_interface_mex('resize', h, x8), 'velkor:badInput', 'Resize: Size (input 4) is missing.';
  @() resize(x8, [4 0]),                           'velkor:badInput', 'Resize: Size (input 4) must be a real double [ROWS COLS] of two positive whole numbers.';
  @() resize(x8, [4.5 4]),                         'velkor:badInput', 'Resize: Size (input 4) must be a real double [ROWS COLS] of two positive whole numbers.';
  @() resize(x8, [4 NaN]),                         'velkor:badInput', 'Resize: Size (input 4) must be a real double [ROWS COLS] of two positive whole numbers.';
  @() resize(x8, single([4 4])),                   'velkor:badInput', 'Resize: Size (input 4) must be a real double [ROWS COLS] of two positive whole numbers.';
  @() resize(x8, [4 4 4]),                         'velkor:badInput', 'Resize: Size (input 4) must be a real double [ROWS COLS] of two positive whole numbers.';
  @() resize(x8, [2^40 2^40]),                     'velkor:badInput', 'Resize: the resized image would hold more than 2^48 values.';
  @() resize(1e39 * ones(5), [7 7]),               'velkor:badInput', 'Resize: Image (input 3) must not hold values (Inf included) of magnitude above 1e15; NaN passes through.';
  @() resize(single([1 -2e15; 3 4]), [3 3]),       'velkor:badInput', 'Resize: Image (input 3) must not hold values (Inf included) of magnitude above 1e15; NaN passes through.';
  @() resize(single([1 Inf; 3 4]), [3 3]),         'velkor:badInput', 'Resize: Image (input 3) must not hold values (Inf included) of magnitude above 1e15; NaN passes through.';
  @() VelkorUpscale_interface_mex('resize', h, x8, [4 4], 1), 'velkor:usage', 'Resize: At most 4 inputs expected.';
};
for k = 1:rows(bad)
  check_error(bad{k, 1}, bad{k, 2}, bad{k, 3});
end
disp('test_resize_to_size: all checks passed');
