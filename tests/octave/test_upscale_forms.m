% The forms of velkor_upscale: any scale, target sizes, the 'Model' option,
% indexed images and stacks of frames. Each row of the table is a call and what it must
% give: the size of its result (from imresize where the two must agree),
% the identifier it must fail with, or a second call whose result it must
% equal bit for bit. Then every frame of each stack against the call on
% that frame alone.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;

rand('seed', 21);
grey = uint8(255 * rand(13, 9));
rgb = rand(10, 7, 3);
rgba = uint16(65535 * rand(9, 11, 4));
thin = uint8(255 * rand(1, 6));
m2 = velkor_load_model(2);
m3 = velkor_load_model(3);
file3 = fullfile(getenv('VELKOR_ROOT'), 'models', 'velkor_x3.mat');
% Stacks: grey as M x N x 1 x K, RGB and RGBA as M x N x C x K.
greys = cat(4, grey, flipud(grey), fliplr(grey));
rgbs = cat(4, rgb, rgb(:, :, [3 1 2]));
rgbas = cat(4, rgba, flipud(rgba));
stacks = {greys, rgbs, rgbas};
% Octave's imresize resizes one image at a time: the size of a resized
% stack is that of its resized frame and its frame count.
function sz = stack_size(stack, how)
  sz = [size(imresize(stack(:, :, :, 1), how)), 1];
  sz = [sz(1:3), size(stack, 4)];
end
% The module's bicubic resize, which velkor_upscale runs after the model.
function out = module_resize(img, target)
  persistent U
  if isempty(U)
    U = VelkorUpscaler(2);
  end
  out = VelkorUpscale_interface_mex('resize', U.mexHandle, img, target);
end
% The x2 model and then a bicubic resize to the size imresize gives.
function out = x2_then_resize(img, how)
  target = size(imresize(img, how));
  out = module_resize(velkor_upscale(img, 2), target(1:2));
end
U3 = VelkorUpscaler(3);
% Indexed images: blocks of colours of a small map, indices from 0 in
% uint8 and logical, from 1 in double.
map = [0 0 0; 1 0 0; 0 0.6 0.2; 0.2 0.4 1; 1 1 0.8];
blocks = uint8(kron(floor(5 * rand(4, 5)), ones(5)));
blocks1 = double(blocks) + 1;
bw = logical(kron(rand(3, 4) > 0.5, ones(4)));
bwMap = [0.1 0.1 0.3; 0.9 0.8 0.2];

rows = {
  % Indexed images: the RGB image of the map's colours, upscaled.
  @() velkor_upscale(blocks, map, 2),                @() velkor_upscale(ind2rgb(blocks, map), 2);
  @() velkor_upscale(blocks1, map, [30 NaN]),        @() velkor_upscale(ind2rgb(blocks1, map), [30 NaN]);
  @() velkor_upscale(bw, bwMap, 3, 'Model', 'fast'), @() velkor_upscale(ind2rgb(uint8(bw), bwMap), 3, 'Model', 'fast');
  @() velkor_upscale(blocks, single(map), 2.5),      @() velkor_upscale(single(ind2rgb(blocks, map)), 2.5);
  % Scales 2, 3 and 4: the default model alone, as VelkorUpscaler runs it.
  @() velkor_upscale(grey, 2),                       size(imresize(grey, 2));
  @() velkor_upscale(rgb, 3),                        @() U3.upscale(rgb);
  @() velkor_upscale(rgba, 4),                       size(imresize(rgba, 4));
  @() velkor_upscale(grey, uint8(3)),                @() U3.upscale(grey);
  % Scale 1 and a target of the input's size: the input itself.
  @() velkor_upscale(rgb, 1),                        @() rgb;
  @() velkor_upscale(rgba, [9 11]),                  @() rgba;
  @() velkor_upscale(grey, [13 NaN], 'Model', m2),   @() grey;
  % Other scales: the size imresize gives; below 2, the x2 model then a
  % bicubic resize down.
  @() velkor_upscale(grey, 1.5),                     @() x2_then_resize(grey, 1.5);
  @() velkor_upscale(grey, 0.4),                     size(imresize(grey, 0.4));
  @() velkor_upscale(rgb, 2.5),                      size(imresize(rgb, 2.5));
  @() velkor_upscale(rgba, 3.7),                     size(imresize(rgba, 3.7));
  @() velkor_upscale(grey, 4.2),                     size(imresize(grey, 4.2));
  @() velkor_upscale(grey, 5),                       size(imresize(grey, 5));
  @() velkor_upscale(rgb, 6),                        size(imresize(rgb, 6));
  @() velkor_upscale(rgba, 8),                       size(imresize(rgba, 8));
  @() velkor_upscale(thin, 7.3),                     size(imresize(thin, 7.3));
  @() velkor_upscale(thin, single(2.5)),             size(imresize(thin, 2.5));
  % Target sizes, one side NaN as imresize computes it.
  @() velkor_upscale(grey, [30 NaN]),                size(imresize(grey, [30 NaN]));
  @() velkor_upscale(grey, [NaN 20]),                size(imresize(grey, [NaN 20]));
  @() velkor_upscale(rgb, [NaN 17]),                 size(imresize(rgb, [NaN 17]));
  @() velkor_upscale(rgb, [7 NaN]),                  size(imresize(rgb, [7 NaN]));
  @() velkor_upscale(thin, [NaN 40]),                size(imresize(thin, [NaN 40]));
  @() velkor_upscale(rgba, [50 61]),                 [50 61 4];
  % The 'Model' option with every form; a model's own scale runs it alone.
  @() velkor_upscale(rgb, 3, 'Model', 'default'),    @() velkor_upscale(rgb, 3);
  @() velkor_upscale(rgb, 1.5, 'model', 'Default'),  @() velkor_upscale(rgb, 1.5);
  @() velkor_upscale(grey, 3, 'Model', m3),          @() U3.upscale(grey);
  @() velkor_upscale(grey, 3, 'Model', file3),       @() U3.upscale(grey);
  @() velkor_upscale(grey, m3),                      @() U3.upscale(grey);
  @() velkor_upscale(grey, 2, 'Model', m3),          @() module_resize(U3.upscale(grey), [26 18]);
  @() velkor_upscale(rgb, 2.5, 'Model', file3),      size(imresize(rgb, 2.5));
  @() velkor_upscale(grey, [30 NaN], 'Model', m2),   size(imresize(grey, [30 NaN]));
  @() velkor_upscale(grey, 2, 'Model', m3, 'Threads', 1), size(imresize(grey, 2));
  @() velkor_load_model(3, 'default'),               @() m3;
  % Stacks, in every form.
  @() velkor_upscale(greys, 2),                      stack_size(greys, 2);
  @() velkor_upscale(rgbs, 3),                       stack_size(rgbs, 3);
  @() velkor_upscale(rgbas, 1.5),                    stack_size(rgbas, 1.5);
  @() velkor_upscale(greys, 6),                      stack_size(greys, 6);
  @() velkor_upscale(rgbs, [NaN 20]),                stack_size(rgbs, [NaN 20]);
  @() velkor_upscale(rgbas, 2, 'Model', m3),         stack_size(rgbas, 2);
  @() velkor_upscale(rgbs, 1),                       @() rgbs;
  % The common slips, each refused with a sentence that says what to do.
  @() velkor_upscale(grey, 2, 'bicubic'),            'velkor:usage';
  @() velkor_upscale(grey, 2, 'nearest', 'Threads', 2), 'velkor:usage';
  @() velkor_upscale(grey, 2, 'Threads', 2, 'lanczos3'), 'velkor:usage';
  @() velkor_upscale(grey, 'bilinear'),              'velkor:usage';
  @() velkor_upscale(grey, 2, 'Cubic'),              'velkor:usage';
  @() velkor_upscale('photo.png', 2),                'velkor:badImage';
  @() velkor_upscale(['ab'; 'cd'], 2),               'velkor:badImage';
  @() velkor_upscale(grey, '2'),                     'velkor:badScale';
  @() velkor_upscale(grey, '[480 NaN]'),             'velkor:badScale';
  @() velkor_upscale(grey, 'Threads', 4, 2),         'velkor:usage';
  @() velkor_upscale(grey, 'model', m2, 2),          'velkor:usage';
  @() velkor_upscale(grey, 'default'),               'velkor:usage';
  @() velkor_upscale(grey, m2, 'Model', m3),         'velkor:usage';
  % Scales, target sizes and models that cannot be used.
  @() velkor_upscale(grey, 0),                       'velkor:badScale';
  @() velkor_upscale(grey, -2),                      'velkor:badScale';
  @() velkor_upscale(grey, Inf),                     'velkor:badScale';
  @() velkor_upscale(grey, NaN),                     'velkor:badScale';
  @() velkor_upscale(grey, 2 + 1i),                  'velkor:badScale';
  @() velkor_upscale(grey, [0 5]),                   'velkor:badScale';
  @() velkor_upscale(grey, [-3 5]),                  'velkor:badScale';
  @() velkor_upscale(grey, [2.5 NaN]),               'velkor:badScale';
  @() velkor_upscale(grey, [NaN NaN]),               'velkor:badScale';
  @() velkor_upscale(grey, [Inf 5]),                 'velkor:badScale';
  @() velkor_upscale(grey, 1e9),                     'velkor:outOfMemory';
  @() velkor_upscale(greys, [1e8 NaN]),              'velkor:outOfMemory';
  @() velkor_upscale(grey, 2, 'Model', 'nosuch'),    'velkor:noModel';
  @() velkor_upscale(grey, 2, 'Model', 7),           'velkor:badOption';
  @() velkor_upscale(grey, 2, 'Method', 'bicubic'),  'velkor:badOption';
  @() velkor_load_model(2, 'nosuch'),                'velkor:noModel';
  @() velkor_load_model(5, 'default'),               'velkor:noModel';
  @() velkor_upscale(rand(4, 4, 2, 2), 2),           'velkor:badImage';
  @() velkor_upscale(rand(4, 4, 3, 2, 2), 2),        'velkor:badImage'};

for k = 1:size(rows, 1)
  [call, want] = rows{k, :};
  what = sprintf('row %d (%s)', k, func2str(call));
  if ischar(want)
    check_error(call, want, '.');
    continue;
  end
  got = call();
  if isnumeric(want)
    assert(isequal(size(got), want), sprintf('%s: size %s, expected %s', what, mat2str(size(got)), mat2str(want)));
  else
    expect_equal(got, want(), what);
  end
end

% Every frame of a stack is what the call gives on that frame alone.
calls = {{2}, {3, 'Threads', 2}, {1.5}, {5}, {[NaN 20]}, {2.5, 'Model', m3}};
for s = 1:numel(stacks)
  for c = 1:numel(calls)
    out = velkor_upscale(stacks{s}, calls{c}{:});
    for k = 1:size(stacks{s}, 4)
      expect_equal(out(:, :, :, k), velkor_upscale(stacks{s}(:, :, :, k), calls{c}{:}), ...
                   sprintf('stack %d, call %d, frame %d', s, c, k));
    end
  end
end
% [Y, map]: the same map, each pixel its nearest colour; on blocks of
% colours most pixels keep the colour the nearest-neighbour enlargement
% of the indices gives, and the colours are close to those of imresize.
for c = {{blocks, 'uint8'}, {blocks1, 'double'}, {uint16(blocks), 'uint16'}, {bw, 'uint8', bwMap}}
  X = c{1}{1};
  if numel(c{1}) > 2
    cmap = c{1}{3};
  else
    cmap = map;
  end
  [Y, newmap] = velkor_upscale(X, cmap, 2);
  what = sprintf('[Y, map] of a %s image', class(X));
  expect_equal(newmap, cmap, [what ': the map']);
  expect_equal(class(Y), c{1}{2}, [what ': the class of Y']);
  same = mean(reshape(double(Y) == double(imresize(X, 2, 'nearest')), [], 1));
  assert(same > 0.9, sprintf('%s: %.2f of the pixels keep their block''s colour', what, same));
  ref = X;
  if islogical(X)
    ref = uint8(X);             % (Octave's ind2rgb takes no logical image)
  end
  gap = abs(ind2rgb(Y, cmap) - imresize(ind2rgb(ref, cmap), 2));
  assert(mean(gap(:)) < 0.05, sprintf('%s: colours %.3f from imresize''s on average', what, mean(gap(:))));
end
delete(U3);
disp('test_upscale_forms: all checks passed');
