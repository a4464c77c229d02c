% Bad inputs of the toolbox, one table per function: each row must fail
% with its identifier and a message holding the given words. Then the image
% classes, RGBA and the target-size form of velkor_upscale, and the wrapper
% objects across "clear functions".
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;

function remove_folder(folder)
  delete(fullfile(folder, '*'));
  rmdir(folder);
end

function run_table(name, cases)
  % Each call asks for one output, as a user's assignment would.
  for k = 1:size(cases, 1)
    try
      out = cases{k, 1}(); %#ok<NASGU>
    catch err
      if ~strcmp(err.identifier, cases{k, 2}) || isempty(strfind(err.message, cases{k, 3}))
        error('%s case %d: got %s "%s", expected %s "...%s..."', name, k, err.identifier, ...
              err.message, cases{k, 2}, cases{k, 3});
      end
      continue;
    end
    error('%s case %d: accepted (expected %s "%s")', name, k, cases{k, 2}, cases{k, 3});
  end
end

img = rand(10, 12);
withNaN = img;
withNaN(3, 4) = NaN;
withInf = single(img);
withInf(1) = Inf;
run_table('velkor_upscale', { ...
  @() velkor_upscale(withNaN, 2), 'velkor:badImage', 'IMG holds NaN or Inf values'; ...
  @() velkor_upscale(withInf, 2), 'velkor:badImage', 'IMG holds NaN or Inf values'; ...
  @() velkor_upscale(cat(3, withNaN, img, img), 2), 'velkor:badImage', 'IMG holds NaN or Inf values'; ...
  @() velkor_upscale(1.5 * rand(6, 6, 3), 2), 'velkor:badImage', 'values outside 0..1'; ...
  @() velkor_upscale(int64(ones(4)), 2), 'velkor:badImage', 'IMG is of class int64'; ...
  @() velkor_upscale(rand(4, 4, 2), 2), 'velkor:badImage', 'grey (M x N), RGB'; ...
  @() velkor_upscale(zeros(0, 3), 2), 'velkor:badImage', 'non-empty'; ...
  @() velkor_upscale(img, 3.0000001), 'velkor:badScale', 'SCALE must be a whole number'; ...
  @() velkor_upscale(img, 0), 'velkor:badScale', 'SCALE must be a whole number'; ...
  @() velkor_upscale(img, 5), 'velkor:noModel', 'no default model for scale 5'; ...
  @() velkor_upscale(img, [20 0]), 'velkor:badScale', 'target size [ROWS COLS]'; ...
  @() velkor_upscale(img, [20.5 30]), 'velkor:badScale', 'target size [ROWS COLS]'; ...
  @() velkor_upscale(img, [NaN NaN]), 'velkor:badScale', 'target size [ROWS COLS]'; ...
  @() velkor_upscale(img, [1 2 3]), 'velkor:usage', 'second input'; ...
  @() velkor_upscale(img), 'velkor:usage', 'Usage'});

F = velkor_default_filters(5);
T = Velkor(5, F);
P = single(rand(25, 6));
run_table('Velkor', { ...
  @() Velkor(5, F'), 'velkor:badInput', 'FILTERS must be 3 x 25'; ...
  @() Velkor(5, F(:, 1:24)), 'velkor:badInput', 'FILTERS must be 3 x 25'; ...
  @() Velkor(5.9, F), 'velkor:badInput', 'SIDE must be a whole number'; ...
  @() Velkor(0, F), 'velkor:badInput', 'SIDE must be a whole number'; ...
  @() Velkor(5, setfield(F, {2}, NaN)), 'velkor:badInput', 'FILTERS holds NaN or Inf'; ...
  @() T.applyTransfPar([P; P(1, :)]), 'velkor:badInput', 'P must be 25 x N'; ...
  @() T.applyTransfPar(setfield(P, {7}, Inf)), 'velkor:badInput', 'P holds NaN or Inf'; ...
  @() T.obtainTransfElement(), 'velkor:usage', 'Usage: flags = T.obtainTransfElement(p)'; ...
  @() T.obtainTransfElement(P(1:24, 1)), 'velkor:badInput', 'a vector of 25 values'; ...
  @() T.obtainTransfElement(P(:, 1:2)), 'velkor:badInput', 'a vector of 25 values'; ...
  @() T.applyTransfElement(true(3, 1), P(:, 1)), 'velkor:badInput', 'FLAGS must be a vector of 4 values'; ...
  @() T.revertTransfElement(true(4, 1), [P(:, 1); 0]), 'velkor:badInput', 'a vector of 25 values'});
delete(T);

run_table('velkor_default_filters', { ...
  @() velkor_default_filters(5, 0), 'velkor:badInput', 'SIGMA must be a positive finite number'; ...
  @() velkor_default_filters(5, NaN), 'velkor:badInput', 'SIGMA must be a positive finite number'; ...
  @() velkor_default_filters(0), 'velkor:badInput', 'SIDE must be a whole number'; ...
  @() velkor_default_filters(2.5), 'velkor:badInput', 'SIDE must be a whole number'});
% Small sides give finite banks: zero rows where a filter has nothing to
% weigh (no flag is set by them), the others scaled to a peak of 1.
for side = 1:3
  f = velkor_default_filters(side);
  assert(isequal(size(f), [3, side ^ 2]) && all(isfinite(f(:))), sprintf('side %d: finite 3 x side^2', side));
  peaks = max(abs(f), [], 2);
  assert(all(peaks == 0 | abs(peaks - 1) < 1e-6), sprintf('side %d: each row zero or of peak 1', side));
end
assert(~any(velkor_default_filters(1)(:)), 'side 1: no orientation to tell');
assert(isequal(max(abs(velkor_default_filters(2)), [], 2) > 0, [true; true; false]), ...
       'side 2: gradients kept, no centre filter');
T1 = Velkor(1, velkor_default_filters(1));
assert(isequal(T1.obtainTransfElement(single(0.7)), false(4, 1)), 'side 1 sets no flag');
delete(T1);

% A model: wrong shapes (same number of values), sparse and huge scalars.
model = velkor_load_model(2);
S = VelkorSuperRes(model);
run_table('VelkorSuperRes and the model check', { ...
  @() VelkorSuperRes(setfield(model, 'filters', model.filters')), 'velkor:badModel', 'field "filters" must be 3 x'; ...
  @() VelkorSuperRes(setfield(model, 'stride', 2 ^ 31)), 'velkor:badModel', 'field "stride" must lie in the 32-bit integer range'; ...
  @() VelkorSuperRes(setfield(model, 'margin', 2 ^ 40)), 'velkor:badModel', 'field "margin" must lie in the 32-bit integer range'; ...
  @() VelkorSuperRes(setfield(model, 'reserved', 2 ^ 31)), 'velkor:badModel', 'field "reserved" must lie in the 32-bit integer range'; ...
  @() VelkorSuperRes(setfield(model, 'stride', sparse(1))), 'velkor:badModel', 'field "stride" must be a full scalar'; ...
  @() VelkorSuperRes(setfield(model, 'scale', 1e6)), 'velkor:badModel', 'scale must lie in 1..100'; ...
  @() VelkorSuperRes(setfield(model, 'filters', NaN(size(model.filters), 'single'))), 'velkor:badModel', 'not finite'; ...
  @() S.upscaleImagePar(single(rand(4, 4, 2))), 'velkor:badInput', 'IMG must be M x N'; ...
  @() S.upscaleImagePar(single([1 NaN; 0 0])), 'velkor:badInput', 'IMG holds NaN or Inf'});
delete(S);
U = VelkorUpscaler(2);
run_table('VelkorUpscaler', { ...
  @() VelkorUpscaler(2.5), 'velkor:badScale', 'SCALE must be a whole number'; ...
  @() U.upscale(withNaN), 'velkor:badImage', 'IMG holds NaN or Inf values'; ...
  @() U.enlarge(single([1 Inf])), 'velkor:badInput', 'PLANE holds NaN or Inf'});
delete(U);

% The modules' errors keep their texts and carry an identifier by kind.
F = velkor_default_filters(3);
ht = Velkor_interface_mex('new', 3, F);
hu = VelkorUpscale_interface_mex('new', model.anchors, model.regressors, model.anchorCount, ...
                                 model.defaultRegressor, model.stride, model.margin, model.reserved, ...
                                 model.hashCentres, model.hashBits, model.hashThresholds, ...
                                 model.bucketCounts, model.bucketStarts, model.side, model.filters, 2);
run_table('the modules', { ...
  @() Velkor_interface_mex(3), 'velkor:badCommand', 'First input should be a command string less than 64 characters long.'; ...
  @() Velkor_interface_mex('bogus', ht), 'velkor:unknownCommand', 'Command not recognized.'; ...
  @() Velkor_interface_mex('getDim'), 'velkor:badHandle', 'Second input should be a class instance handle.'; ...
  @() Velkor_interface_mex('getDim', 7), 'velkor:badHandle', 'Input must be a real uint64 scalar.'; ...
  @() Velkor_interface_mex('getDim', uint64(12345)), 'velkor:badHandle', 'Handle not valid.'; ...
  @() Velkor_interface_mex('new', -1, F), 'velkor:badInput', 'New: Patch side (input 2) must not be negative.'; ...
  @() Velkor_interface_mex('obtainTransfElement', ht, ones(9, 1)), 'velkor:badInput', 'Patch (input 3) must be a real single array.'; ...
  @() VelkorSuperRes_interface_mex('upscaleImagePar', ht, single(1)), 'velkor:badHandle', 'Handle not valid.'; ...
  @() VelkorSuperRes_interface_mex('new', 1), 'velkor:badInput', 'New: '; ...
  @() VelkorUpscale_interface_mex('enlarge', hu, ones(4)), 'velkor:badInput', 'Plane (input 3) must be a real single array.'; ...
  @() VelkorUpscale_interface_mex('upscale', hu, 1.5 * ones(4, 4, 3)), 'velkor:badInput', ...
      'Image (input 3) is a floating-point RGB image, so its values must lie in 0..1.'});
Velkor_interface_mex('delete', ht);
VelkorUpscale_interface_mex('delete', hu);

% Training and evaluation: image folders (letter case of the extensions),
% floating-point images outside 0..1, a scale for the default model.
folder = tempname();
mkdir(folder);
run_table('velkor_evaluate', { ...
  @() velkor_evaluate(folder, 2, [], 'quiet', true), 'velkor:badImage', 'holds no .png, .jpg or .jpeg images'; ...
  @() velkor_evaluate({rand(20, 20, 3) * 255}, 2, [], 'quiet', true), 'velkor:badImage', 'values must lie in 0..1'; ...
  @() velkor_evaluate({rand(20, 20) * 255}, 2, [], 'quiet', true), 'velkor:badImage', 'image 1 (image1)'; ...
  @() velkor_evaluate({withNaN}, 2, [], 'quiet', true), 'velkor:badImage', 'not finite'; ...
  @() velkor_evaluate({img}, 2.5, [], 'quiet', true), 'velkor:badScale', 'SCALE must be a whole number'; ...
  @() velkor_evaluate({img}, 2, [], 'loud', true), 'velkor:usage', 'the only option is ''quiet'''});
photo = uint8(255 * rand(24, 30));
imwrite(photo, fullfile(folder, 'A.PNG'));
imwrite(photo, fullfile(folder, 'b.Jpg'));
fid = fopen(fullfile(folder, 'notes.png.txt'), 'w');
fprintf(fid, 'not an image\n');
fclose(fid);
r = velkor_evaluate(folder, 3, 3, 'quiet', true);
assert(isequal({r(1:end - 1).name}, {'A.PNG', 'b.Jpg'}), 'upper- and mixed-case extensions are read, others not');
assert(all(isfinite([r.modelPsnr])), 'a scale selects the default model');
remove_folder(folder);

% A model file whose one variable is the model struct loads as the model.
file = [tempname() '.mat'];
save('-v7', file, 'model');
loaded = velkor_load_model(file);
assert(isequal(loaded.anchors, model.anchors) && loaded.scale == 2, 'save(file, ''model'') loads');
delete(file);
S2 = VelkorSuperRes(2);
up = single(imresize(rand(16), 2, 'bicubic'));
assert(isequal(size(S2.upscaleImagePar(up)), [32 32]), 'VelkorSuperRes(2) builds the default x2 model');
delete(S2);

% Image classes the module does not take come back in their class, over
% their full range: constant images stay at their value, extremes stay.
classes = {'int8', 'int16', 'int32', 'uint32'};
for k = 1:numel(classes)
  c = classes{k};
  lo = intmin(c);
  hi = intmax(c);
  x = cast(kron(repmat(double([lo, hi; hi, lo]), 3, 3), ones(4)), c);
  y = velkor_upscale(x, 2);
  assert(isa(y, c) && isequal(size(y), 2 * size(x)), [c ': class and size']);
  assert(min(y(:)) == lo && max(y(:)) == hi, [c ': the whole range is reached and not exceeded']);
  flat = velkor_upscale(repmat(cast(double(lo) / 2, c), 9, 7), 2);
  err = max(abs(double(flat(:)) - double(lo) / 2));
  assert(err <= 1e-6 * (double(hi) - double(lo)), sprintf('%s: a flat image stays flat (off by %g)', c, err));
end
% int8 and int16 are the uint8 and uint16 jobs shifted by half the range.
x8 = int8(randi([-128 127], 14, 11));
expect_equal(velkor_upscale(x8, 2), int8(double(velkor_upscale(uint8(double(x8) + 128), 2)) - 128), ...
             'int8 as shifted uint8');
% Logical: true where the enlarged image reaches half the range.
b = logical(kron([1 0 1; 0 1 0], ones(8)));
y = velkor_upscale(b, 2);
assert(islogical(y) && isequal(size(y), [32 48]), 'logical class and size');
assert(isequal(y, velkor_upscale(uint8(b) * 255, 2) >= 128), 'logical thresholded at half');
assert(isequal(y(5:12, 5:12), true(8)) && ~any(any(y(5:12, 21:28))), 'block interiors kept');

% RGBA: colour as the RGB job, alpha enlarged bicubic alone and clipped.
rgb = rand(15, 13, 3);
alpha = double(rand(15, 13) > 0.5);
y = velkor_upscale(cat(3, rgb, alpha), 3);
assert(isa(y, 'double') && isequal(size(y), [45 39 4]), 'RGBA class and size');
expect_equal(y(:, :, 1:3), velkor_upscale(rgb, 3), 'RGBA colour as RGB');
want = min(max(imresize(alpha, 3, 'bicubic'), 0), 1);
assert(max(max(abs(y(:, :, 4) - want))) < 1e-5, 'alpha as bicubic imresize, clipped to 0..1');
assert(min(min(y(:, :, 4))) == 0 && max(max(y(:, :, 4))) == 1, 'alpha overshoot clipped');
y8 = velkor_upscale(uint8(255 * cat(3, rgb, alpha)), 2);
assert(isa(y8, 'uint8') && size(y8, 3) == 4, 'uint8 RGBA');
want8 = uint8(imresize(255 * alpha, 2, 'bicubic'));
assert(max(max(abs(double(y8(:, :, 4)) - double(want8)))) <= 1, 'uint8 alpha');

% The target size: the nearest default scale, then bicubic imresize.
x = uint8(255 * rand(20, 30, 3));
sizes = {[50 75], 3; [45 NaN], 2; [NaN 200], 4; [40 60], 2; [30 30], 2};
for k = 1:rows(sizes)
  y = velkor_upscale(x, sizes{k, 1});
  t = sizes{k, 1};
  if isnan(t(1)), t(1) = round(t(2) * 20 / 30); end
  if isnan(t(2)), t(2) = round(t(1) * 30 / 20); end
  assert(isequal(size(y), [t 3]) && isa(y, 'uint8'), sprintf('target %d: size and class', k));
  base = velkor_upscale(x, sizes{k, 2});
  if ~isequal(size(base), size(y))
    base = imresize(base, t, 'bicubic');
  end
  expect_equal(y, base, sprintf('target %d: scale %d, then imresize', k, sizes{k, 2}));
end
yd = velkor_upscale(rand(20, 30), [47 71]);
assert(min(yd(:)) >= 0 && max(yd(:)) <= 1, 'target size: 0..1 images stay in 0..1');

% "clear functions" with live wrapper objects: methods and delete work.
T = Velkor(5, velkor_default_filters(5));
U = VelkorUpscaler(2);
S = VelkorSuperRes(2);
clear functions
assert(T.getDim() == 25, 'Velkor method after clear functions');
assert(isequal(size(U.upscale(uint8(magic(8)))), [16 16]), 'VelkorUpscaler method after clear functions');
assert(isequal(size(S.upscaleImagePar(single(rand(12)))), [12 12]), 'VelkorSuperRes method after clear functions');
clear -f
% (Octave then sends delete(T) to its own file delete until a method of
% the class has run again; the method form reaches the class.)
T.delete();
clear U S
assert(~mislocked('Velkor_interface_mex') && ~mislocked('VelkorUpscale_interface_mex') && ...
       ~mislocked('VelkorSuperRes_interface_mex'), 'delete and clear end the instances after clear -f');
check_error(@() T.getDim(), 'velkor:deleted', 'deleted');

disp('test_toolbox_errors: all checks passed');
