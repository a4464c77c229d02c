% The upscaling module's whole request: "plan" and "job" against the sizes
% Octave's imresize gives for the same scale or target size, the model each
% request runs, the job against the module's pieces in a row (the pass, the
% alpha channel enlarged on its own, the resize), and the refusals through
% velkor_upscale, named after it.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;
pkg load image;

% One call of "plan" for an image of SZ, with the shipped scales SCALES.
function [step, target] = plan(sz, how, scales, one)
  [step, target] = VelkorUpscale_interface_mex('plan', sz, 'uint8', how, scales, one);
end

% Requests on images of several sizes: the size of the result must be
% imresize's; STEP is the model that runs with the shipped scales 2, 3 and
% 4 for a scale not their own (0: none, the image itself).
requests = {
  % image      request        step
  [13 9],      0.45,          2;
  [13 9],      1,             0;
  [13 9],      1.5,           2;
  [13 9],      1.1,           2;
  [7 7],       2.2,           2;
  [13 9],      2.5,           3;
  [13 9],      3.3,           3;
  [13 9],      3.5,           4;
  [13 9],      8,             4;
  [1 6],       2.5,           3;
  [480 600],   1.37,          2;
  [13 9],      [25 NaN],      2;
  [13 9],      [NaN 4],       2;
  [13 9],      [5 7],         2;
  [13 9],      [13 9],        0;
  [13 9],      [100 3],       4;
  [7 7],       [14 15],       2;
  [480 600],   [1080 NaN],    2;
  [480 600],   [NaN 1920],    3;
};
for k = 1:rows(requests)
  [sz, how, want] = requests{k, :};
  expected = size(imresize(zeros(sz), how, 'bicubic'));
  [step, target] = plan(sz, how, [], false);
  assert(isequal(target, expected), 'row %d: size [%d %d], imresize gives [%d %d]', k, target, expected);
  assert(step == want, 'row %d: the model of scale %d, expected %d', k, step, want);
  % A model of one scale runs for every request that needs a model.
  [step, target] = plan(sz, how, 3, true);
  assert(isequal(target, expected) && step == 3 * (want ~= 0), 'row %d with one model of scale 3', k);
end
% A scale that a shipped model has runs it alone; one it has not is
% reached as any other scale.
[step, target] = plan([13 9], 3, 3, false);
assert(step == 3 && isequal(target, [39 27]), 'the shipped model of scale 3');
[step, target] = plan([13 9], 5, [], false);
assert(step == 4 && isequal(target, [65 45]), 'scale 5 without its model: the x4 model and a resize');
[step, target] = plan([13 9 3 4], [26 NaN], [], false);
assert(step == 2 && isequal(target, [26 18]), 'a stack is planned as its frames');

% The job against the module's pieces in a row, frame by frame: the pass on
% the colour channels, the alpha channel enlarged bicubic on its own and
% brought to the class (limited to 0..1 for floating point), the resize,
% and a floating-point frame within 0..1 limited to it again. Grey with
% alpha runs as RGBA of three equal channels.
U = VelkorUpscaler(2);
h = U.liveHandle();
function out = in_a_row(h, frame, target)
  work = frame;
  if size(work, 3) == 2
    work = work(:, :, [1 1 1 2]);
  end
  unit = isfloat(work) && all(work(:) >= 0 & work(:) <= 1);
  out = VelkorUpscale_interface_mex('upscale', h, work(:, :, 1:min(3, size(work, 3))));
  if size(work, 3) == 4
    big = VelkorUpscale_interface_mex('enlarge', h, single(work(:, :, 4)));
    if isfloat(work)
      big = min(max(big, 0), 1);
    end
    out = cat(3, out, cast(big, class(work)));
  end
  if ~isempty(target) && ~isequal([size(out, 1), size(out, 2)], target)
    out = VelkorUpscale_interface_mex('resize', h, out, target);
    if unit
      out = min(max(out, 0), 1);
    end
  end
end
rand('seed', 5);
images = {uint8(255 * rand(9, 11, 4)), single(rand(9, 11, 4)), rand(9, 11, 2), uint16(65535 * rand(9, 11, 2)), ...
          rand(9, 11) * 3, cat(4, uint8(255 * rand(9, 11, 4)), uint8(255 * rand(9, 11, 4)))};
hows = {[], 2.5, [20 NaN], [5 30]};
for i = 1:numel(images)
  img = images{i};
  for j = 1:numel(hows)
    how = hows{j};
    if isempty(how)
      got = VelkorUpscale_interface_mex('job', h, img);
      target = [];
    else
      got = VelkorUpscale_interface_mex('job', h, img, how);
      target = size(imresize(img(:, :, 1, 1), how, 'bicubic'));
    end
    for f = 1:size(img, 4)
      want = in_a_row(h, img(:, :, :, f), target);
      assert(isequal(class(got), class(want)) && isequal(got(:, :, :, f), want), ...
             'image %d, request %d, frame %d: the job is the pieces in a row', i, j, f);
    end
  end
end

% Refusals of the module's planner, as velkor_upscale's own sentences.
grey = uint8(255 * rand(20, 30));
refusals = {
  @() velkor_upscale(grey, [NaN NaN]), 'velkor:badScale', ...
      'velkor_upscale: the target size [ROWS COLS] must hold two positive whole numbers (one of them may be NaN).';
  @() velkor_upscale(grey, [Inf 30]), 'velkor:badScale', 'velkor_upscale: the target size [ROWS COLS] must hold';
  @() velkor_upscale(grey, 1e300), 'velkor:outOfMemory', ...
      'velkor_upscale: the result of scale 1e+300 (2e+301 x 3e+301 pixels) would hold more than 2^48 values.';
  @() velkor_upscale(cat(4, grey, grey), 1e7), 'velkor:outOfMemory', ...
      'velkor_upscale: the result of scale 1e+07 (200000000 x 300000000 pixels) for a stack of 2 frames would hold';
};
for k = 1:rows(refusals)
  check_error(refusals{k, 1}, refusals{k, 2}, refusals{k, 3});
end
disp('test_upscale_plan: all checks passed');
