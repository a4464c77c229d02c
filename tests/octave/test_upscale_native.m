% The native whole-image path against the image package it stands in for:
% bicubic enlargement against imresize, the colour conversions against
% rgb2ycbcr/ycbcr2rgb, and velkor_upscale against the same steps done with
% them in Octave (the path the models were trained and scored with), with
% the first stage of each default model (test_toolbox_cascade.m shows that
% a cascade is its stages in a row). Also the cache of the default models
% and the module's input checks.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;
mexName = 'VelkorUpscale_interface_mex';

% The reference: every step in double with the image package, the pass of
% the super-resolution module on the luma.
function y = reference_upscale(img, model)
  cls = class(img);
  switch cls
    case 'uint8', x = double(img) / 255; clip = true;
    case 'uint16', x = double(img) / 65535; clip = true;
    otherwise, x = double(img); clip = all(x(:) >= 0 & x(:) <= 1);
  end
  colour = size(x, 3) == 3;
  if colour
    x = rgb2ycbcr(x);
  end
  y = imresize(x, model.scale, 'bicubic');
  S = VelkorSuperRes(model);
  y(:, :, 1) = double(S.upscaleImagePar(single(y(:, :, 1))));
  delete(S);
  if colour
    y = ycbcr2rgb(min(max(y, 0), 1));
  end
  if clip
    y = min(max(y, 0), 1);
  end
  switch cls
    case 'uint8', y = uint8(y * 255);
    case 'uint16', y = uint16(y * 65535);
    otherwise, y = cast(y, cls);
  end
end

rand('seed', 5);
sizes = {[1 1], [1 9], [9 1], [2 2], [7 5], [16 23], [123 77], [301 257]};
for s = 2:4
  model = first_stage(velkor_load_model(s));
  args = VelkorSuperRes.modelValues(model);
  h = VelkorUpscale_interface_mex('new', args{:}, s);
  worst = struct('enlarge', 0, 'toYcc', 0, 'toRgb', 0);
  for k = 1:numel(sizes)
    what = sprintf('x%d %s', s, mat2str(sizes{k}));
    % Enlargement of single data in 0..1, against imresize of the same
    % values in double.
    x = single(rand(sizes{k}));
    big = VelkorUpscale_interface_mex('enlarge', h, x);
    want = imresize(double(x), s, 'bicubic');
    assert(isa(big, 'single') && isequal(size(big), size(want)), [what ': enlarge size']);
    worst.enlarge = max(worst.enlarge, max(abs(double(big(:)) - want(:))));
    % Colour conversions of the same single RGB values.
    rgb = single(rand([sizes{k} 3]));
    ycc = VelkorUpscale_interface_mex('rgbToYCbCr', h, rgb);
    worst.toYcc = max(worst.toYcc, max(abs(double(ycc(:)) - reshape(rgb2ycbcr(double(rgb)), [], 1))));
    ycc = single(rgb2ycbcr(double(rgb)));
    back = VelkorUpscale_interface_mex('yCbCrToRgb', h, ycc);
    worst.toRgb = max(worst.toRgb, max(abs(double(back(:)) - reshape(ycbcr2rgb(double(ycc)), [], 1))));
    % The whole job on uint8 RGB and grey: within one grey level of the
    % reference (the two differ by rounding only).
    for c = [1 3]
      img = uint8(255 * imresize(rand([max(1, ceil(sizes{k} / 4)) c]), sizes{k}, 'bicubic'));
      got = velkor_upscale(img, model);
      ref = reference_upscale(img, model);
      assert(isa(got, 'uint8') && isequal(size(got), size(ref)), [what ': upscale size']);
      d = abs(double(got) - double(ref));
      assert(max(d(:)) <= 1, sprintf('%s, %d channels: %d grey levels from the reference', what, c, max(d(:))));
    end
  end
  printf('x%d: enlarge %.2g, rgb2ycbcr %.2g, ycbcr2rgb %.2g from the image package\n', ...
         s, worst.enlarge, worst.toYcc, worst.toRgb);
  assert(worst.enlarge <= 1e-5, sprintf('x%d enlargement within 1e-5', s));
  assert(worst.toYcc <= 1e-6 && worst.toRgb <= 1e-6, sprintf('x%d colour within 1e-6', s));
  VelkorUpscale_interface_mex('delete', h);
end

% Every class, grey and RGB, against the reference; floating-point images
% outside 0..1 (grey only) are not clipped.
model = first_stage(velkor_load_model(3));
for cls = {'uint8', 'uint16', 'single', 'double'}
  for c = [1 3]
    x = rand(37, 29, c);
    if any(strcmp(cls{1}, {'uint8', 'uint16'}))
      x = cast(round(x * double(intmax(cls{1}))), cls{1});
      tol = 1;
    else
      x = cast(x, cls{1});
      tol = 2e-5;
    end
    got = velkor_upscale(x, model);
    ref = reference_upscale(x, model);
    assert(strcmp(class(got), cls{1}) && isequal(size(got), size(ref)), [cls{1} ': class and size']);
    d = max(abs(double(got(:)) - double(ref(:))));
    assert(d <= tol, sprintf('%s, %d channels: %g from the reference', cls{1}, c, d));
  end
end
grey = 3 * rand(20, 20) - 1;
got = velkor_upscale(grey, model);
ref = reference_upscale(grey, model);
assert(max(got(:)) > 1 && min(got(:)) < 0 && max(abs(got(:) - ref(:))) < 2e-4, 'grey outside 0..1 kept');

% The module checks every input before reading it.
U = VelkorUpscaler(model);
args = VelkorSuperRes.modelValues(model);
h = VelkorUpscale_interface_mex('new', args{:}, model.scale);
bad = { ...
  {'new', args{:}}, 'New: Scale (input 16) is missing.'; ...
  {'new', args{:}, 0}, 'New: Scale (input 16) must be a whole number from 1 to 100.'; ...
  {'new', args{:}, 2.5}, 'New: Scale (input 16) must be a whole number from 1 to 100.'; ...
  {'new', args{:}, 'x'}, 'New: Scale (input 16) must be a whole number from 1 to 100.'; ...
  {'new', args{:}, 101}, 'New: Scale (input 16) must be a whole number from 1 to 100.'; ...
  {'new', args{:}, true}, 'New: Scale (input 16) must be a whole number from 1 to 100.'; ...
  {'upscale', h, 1e37 * rand(20)}, 'Image (input 3) must not hold values (Inf included) of magnitude above 1e15; NaN passes through.'; ...
  {'upscale', h, -Inf(4)}, 'Image (input 3) must not hold values (Inf included) of magnitude above 1e15; NaN passes through.'; ...
  {'upscale', h, ones(4), 1}, 'Upscale: At most 3 inputs expected.'; ...
  {'upscale', h}, 'Image (input 3) is missing.'; ...
  {'upscale', h, int8(ones(4))}, 'Image (input 3) must be a real uint8, uint16, single or double array.'; ...
  {'upscale', h, true(4)}, 'Image (input 3) must be a real uint8, uint16, single or double array.'; ...
  {'upscale', h, complex(ones(4), 1)}, 'Image (input 3) must be a real uint8, uint16, single or double array.'; ...
  {'upscale', h, sparse(ones(4))}, 'Image (input 3) must be a real uint8, uint16, single or double array.'; ...
  {'upscale', h, {1}}, 'Image (input 3) must be a real uint8, uint16, single or double array.'; ...
  {'upscale', h, ones(4, 4, 2)}, 'Image (input 3) must be grey (M x N) or RGB (M x N x 3).'; ...
  {'upscale', h, ones(4, 4, 3, 2)}, 'Image (input 3) must be grey (M x N) or RGB (M x N x 3).'; ...
  {'upscale', h, zeros(0, 4)}, 'Image (input 3) must not be empty.'; ...
  {'upscale', h, zeros(4, 0, 3)}, 'Image (input 3) must not be empty.'; ...
  {'upscale', h, 1.5 * ones(4, 4, 3)}, 'Image (input 3) is a floating-point RGB image, so its values must lie in 0..1.'; ...
  {'upscale', h, single(-ones(4, 4, 3))}, 'Image (input 3) is a floating-point RGB image, so its values must lie in 0..1.'; ...
  {'upscale', h, Inf(4, 4, 3)}, 'Image (input 3) is a floating-point RGB image, so its values must lie in 0..1.'; ...
  {'upscale', h, NaN(4, 4, 3)}, 'Image (input 3) is a floating-point RGB image, so its values must lie in 0..1.'; ...
  {'enlarge', h, ones(4)}, 'Plane (input 3) must be a real single array.'; ...
  {'enlarge', h, single(ones(4, 4, 2))}, 'Plane (input 3) must be a two-dimensional M x N array.'; ...
  {'rgbToYCbCr', h, single(ones(4))}, 'Colour image (input 3) must be M x N x 3.'; ...
  {'yCbCrToRgb', h, ones(4, 4, 3)}, 'Colour image (input 3) must be a real single array.'; ...
  {'upscale', uint64(1), ones(4)}, 'Handle not valid.'};
for k = 1:rows(bad)
  expect_error(@() feval(mexName, bad{k, 1}{:}), bad{k, 2}, 1);
end
expect_error(@() VelkorUpscale_interface_mex('threads', h, true), ...
             'Threads: Count (input 3) must be a whole number from 0 to 1024.', 0);
% The same checks reach the user of velkor_upscale.
check_error(@() velkor_upscale(1.5 * ones(4, 4, 3), 2), '', 'must lie in 0..1');
check_error(@() velkor_upscale(int64(ones(4)), 2), 'velkor:badImage', 'IMG is of class int64');
% A job whose buffers cannot be had fails with the module's sentence
% before the output exists, and leaves the instance as it was.
hugeArgs = VelkorSuperRes.modelValues(model);
V = VelkorUpscale_interface_mex('new', hugeArgs{:}, 100);
big = zeros(10000, 'uint8');   % 10^12 bytes once enlarged: beyond any machine
expect_error(@() VelkorUpscale_interface_mex('upscale', V, big), 'Not enough memory to complete the command.', 1);
expect_error(@() VelkorUpscale_interface_mex('enlarge', V, single(big(1:2000, 1:2000))), ...
             'Not enough memory to complete the command.', 1);
% Asking for two results, or for one of a command that gives none.
expect_error(@() VelkorUpscale_interface_mex('upscale', V, uint8(7)), 'Upscale: At most one output expected.', 2);
expect_error(@() VelkorUpscale_interface_mex('threads', V, 2), 'Threads: No outputs expected.', 1);
VelkorUpscale_interface_mex('delete', V);
clear big;
huge = model;
huge.scale = 1e6;
check_error(@() VelkorUpscaler(huge), 'velkor:badModel', 'scale must lie in 1..100');
% Tiny images come out bicubic, of the right size, on every scale.
assert(isequal(size(U.upscale(uint8(7))), [3 3]), '1 x 1 grey');
assert(isequal(size(U.upscale(rand(1, 1, 3))), [3 3 3]), '1 x 1 RGB');
delete(U);
VelkorUpscale_interface_mex('delete', h);
clear velkor_upscale
assert(~mislocked(mexName), 'no instance left');
% The default models are cached: the same instance serves every call until
% the cache is cleared, and a model file that changed on disk is loaded
% again, the old instance ended.
x = uint8(255 * rand(40, 30, 3));
a = velkor_upscale(x, 2);
assert(mislocked(mexName), 'a cached instance holds the module');
assert(isequal(velkor_upscale(x, 2), a), 'the cached instance gives the same result');
clear velkor_upscale
assert(~mislocked(mexName), 'clearing velkor_upscale ends its instances');
velkor_upscale(x, 2); velkor_upscale(x, 4);
clear U V  % (objects that outlive a clear of their class can no longer be deleted)
clear functions
assert(~mislocked(mexName), 'clear functions ends them too');
velkor_setup;
% The toolbox leaving the path (rmpath here, "pkg unload velkor" for the
% package) runs its PKG_DEL, which ends the cached instances while their
% class can still be found; they work again once the toolbox is back.
% An object kept past that raises velkor:unloaded from its methods and
% disp, and works again once the toolbox is back.
velkor_upscale(x, 2);
kept = VelkorUpscaler(2);
toolbox = fileparts(which('velkor_upscale'));
while exist('velkor_upscale') ~= 0
    rmpath(fileparts(which('velkor_upscale')));
end
assert(mislocked(mexName), 'the kept object still holds its instance');
for call = {@() kept.upscale(x), @() disp(kept), @() kept.enlarge(single(x(:, :, 1)))}
    check_error(call{1}, 'velkor:unloaded', 'outlived the Velkor toolbox, which has left the path');
end
addpath(toolbox);
assert(isequal(kept.upscale(x), a), 'the kept object after the toolbox is back');
delete(kept);
assert(~mislocked(mexName), 'the toolbox leaving the path ended the cached instances');
assert(isequal(velkor_upscale(x, 2), a), 'the toolbox back on the path, the same result');
velkor_upscale(x, 2);
file = fullfile(getenv('VELKOR_ROOT'), 'models', 'velkor_x2.mat');
stamp = dir(file).datenum;
pause(1.1);
system(sprintf('touch "%s"', file));
assert(dir(file).datenum > stamp, 'the model file looks changed');
assert(isequal(velkor_upscale(x, 2), a), 'the reloaded model gives the same result');
clear velkor_upscale
assert(~mislocked(mexName), 'the instance of the old file was ended when it was replaced');
% A struct or a file name is not cached.
model = velkor_load_model(3);
velkor_upscale(x, model);
velkor_upscale(x, file);
assert(~mislocked(mexName), 'a model struct or file leaves no instance behind');

disp('test_upscale_native: all checks passed');
