% Bounds of the toolbox's inputs: each row is a call, the identifier it must
% fail with and words of its sentence. Target sizes of velkor_upscale whose
% result cannot be made are refused before any work, instead of failing in
% imresize after the whole job; options the module cannot take are refused
% as options.
%
% The other bounds have their rows where their function is tested, and are
% not repeated here:
%   values beyond 1e15 (1e37 * rand, 1e300, realmax('single'))  test_toolbox_errors.m, velkor_upscale table
%   int32 and uint32 constants coming back unchanged            test_toolbox_upscale.m
%   velkor_train on flat images (zeros, 128, int16)             test_toolbox_errors.m, velkor_train table
%   velkor_train 'verbose', 2                                   test_toolbox_errors.m, velkor_train table
%   velkor_evaluate on images too small to score (1 x 1, 3 x 3) test_toolbox_errors.m, velkor_evaluate table
%   a text file of numbers as a model                           test_toolbox_models.m
%   an empty backProjection in a cascade's stage                test_toolbox_cascade.m
%   a back-projection step of 1e39, in a model and as an option test_toolbox_cascade.m, test_toolbox_errors.m
%   every field of a model and the options that reach the module, against the module
%                                                               test_model_checks.m
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;

grey = uint8(255 * rand(20, 30));
rgb = rand(20, 30, 3);
beyond = 'would hold more than 2^48 values';
rows = {
  @() velkor_upscale(grey, [1e9 1e9]), 'velkor:outOfMemory', ...
      'velkor_upscale: the target size [1000000000 1000000000] would hold more than 2^48 values.';
  @() velkor_upscale(grey, [1e9 NaN]), 'velkor:outOfMemory', 'the target size [1000000000 1500000000] ';
  @() velkor_upscale(grey, [NaN 3e9]), 'velkor:outOfMemory', 'the target size [2000000000 3000000000] ';
  % 2^48 values and one row more; three channels count three times.
  @() velkor_upscale(grey, [2 ^ 24 + 1, 2 ^ 24]), 'velkor:outOfMemory', beyond;
  @() velkor_upscale(rgb, [1e7 1e7]), 'velkor:outOfMemory', beyond;
  @() velkor_upscale(cat(3, rgb, rgb(:, :, 1)), [9e6 9e6]), 'velkor:outOfMemory', beyond;
  % Counts of threads and filter banks the module cannot take, refused as
  % options before they reach it.
  @() velkor_upscale(grey, 2, 'Threads', sparse(2)), 'velkor:badOption', ...
      'velkor_upscale: option "Threads" must be a full scalar, not sparse.';
  @() VelkorUpscaler(2, 'Threads', sparse(2)), 'velkor:badOption', ...
      'VelkorUpscaler: option "Threads" must be a full scalar, not sparse.';
  @() velkor_upscale(grey, 2, 'Threads', true), 'velkor:badOption', 'option "Threads" must be a whole number from 1 to 1024';
  @() VelkorUpscaler(2, 'Threads', complex(2, 1)), 'velkor:badOption', 'option "Threads" must be a whole number from 1 to 1024';
  @() velkor_train({grey}, 2, 'verbose', false, 'filters', sparse(ones(3, 25))), 'velkor:badOption', ...
      'velkor_train: option "filters" must be a full array, not sparse.';
  @() velkor_train({grey}, 2, 'verbose', false, 'filters', 1e39 * ones(3, 25)), 'velkor:badOption', ...
      'velkor_train: option "filters" must hold values within the range of single precision';
  @() velkor_train({grey}, 2, 'verbose', false, 'stages', 2, 'stageOptions', {struct(), struct('lambda', sparse(1))}), ...
      'velkor:badOption', 'velkor_train: option "stageOptions{2}.lambda" must be a full array, not sparse.'};

% The memory a call may still ask for, which the upscaling module gives as
% the fifth output of "info" (a module without it refuses a fifth output).
% Where it is known, a target below 2^48 values that no machine holds is
% refused for want of memory. (Targets that fit are made in
% test_toolbox_errors.m.)
try
  [~, ~, ~, ~, available] = VelkorUpscale_interface_mex('info');
catch
  available = [];
end
if isempty(available)
  disp('test_bounds: the module does not tell the memory a call may have; the rows that need it are left out');
else
  assert(isa(available, 'double') && isscalar(available) && available > 0, ...
         'the memory a call may have is a positive double');
  noMachine = 'velkor_upscale: the target size [10000000 10000000] needs more memory than this machine can give.';
  rows(end + 1, :) = {@() velkor_upscale(grey, [1e7 1e7]), 'velkor:outOfMemory', noMachine};
  % 2^48 values exactly: not beyond the bound, but beyond any memory.
  rows(end + 1, :) = {@() velkor_upscale(grey, [2 ^ 24, 2 ^ 24]), 'velkor:outOfMemory', 'needs more memory'};
end
for k = 1:size(rows, 1)
  check_error(rows{k, 1}, rows{k, 2}, rows{k, 3});
end

% A stack's cost follows its frames: 20000 frames of one pixel take a
% fraction of a second (a whole team of threads met at every frame took
% milliseconds a frame, minutes for such a stack).
U = VelkorUpscaler(2);
frames = single(rand(1, 1, 3, 20000));
t = tic;
up = VelkorUpscale_interface_mex('job', U.mexHandle, frames);
took = toc(t);
printf('a stack of 20000 frames of 1 x 1 x 3: %.2f s\n', took);
assert(isequal(size(up), [2 2 3 20000]), 'the stack is upscaled frame by frame');
assert(took < 10, 'a stack of small frames costs little per frame');
delete(U);
disp('test_bounds: all checks passed');
