% The super-resolution module loaded by Octave.
addpath(getenv('VELKOR_MEX_DIR'));
sr = @VelkorSuperRes_interface_mex;
name = 'VelkorSuperRes_interface_mex';

% A small model: side 3, two hash bits, buckets of 2, 1, 0 and 1 anchors.
side = 3; dim = 9; bits = 2;
rand('seed', 3); randn('seed', 3);
counts = int32([2 1 0 1]);
starts = int32([0 2 -5 3 4]);
A = double(sum(counts));
anchors = single(randn(dim, A)); anchors = anchors ./ sqrt(sum(anchors .^ 2));
regressors = single(0.1 * randn(dim, dim, A));
defaultReg = single(0.1 * randn(dim, dim));
centres = single(randn(dim, bits)); centres = centres ./ sqrt(sum(centres .^ 2));
thresholds = single([2 2]);
filters = single(randn(3, dim));
model = {anchors, regressors, A, defaultReg, 1, 1, 0, centres, bits, thresholds, counts, starts, side, filters};

h = sr('new', model{:});
expect_equal(class(h), 'uint64', 'handle class');
assert(mislocked(name), 'locked while an instance lives');

img = single(rand(20, 17));
out = sr('upscaleImagePar', h, img);
expect_equal(class(out), 'single', 'output class');
expect_equal(size(out), [20 17], 'output size');
% Uncovered pixels keep their values: margin 1 leaves the first and last
% rows and columns alone.
expect_equal(out([1 end], :), img([1 end], :), 'uncovered rows');
expect_equal(out(:, [1 end]), img(:, [1 end]), 'uncovered columns');
assert(any(abs(out(2:end-1, 2:end-1)(:) - img(2:end-1, 2:end-1)(:)) > 0), 'covered pixels change');
% The same image twice gives the same bits (the thread count is the same).
assert(isequal(sr('upscaleImagePar', h, img), out), 'repeatable');
% No output asked for still answers (ans).
sr('upscaleImagePar', h, img);
assert(isequal(ans, out), 'answer without an output');
expect_equal(sr('upscaleImagePar', h, single(zeros(6, 0))), single(zeros(6, 0)), 'empty image');
expect_equal(sr('upscaleImagePar', h, single(ones(3, 3))), single(ones(3, 3)), 'no patch fits');

% Messages.
expect_error(@() sr('upscaleImagePar'), 'Second input should be a class instance handle.');
expect_error(@() sr('upscaleImagePar', h), 'Image (input 3) is missing.');
expect_error(@() sr('upscaleImagePar', h, double(img)), 'Image (input 3) must be a real single array.');
expect_error(@() sr('upscaleImagePar', h, single(rand(8, 8, 3))), 'Image (input 3) must be a two-dimensional M x N array.');
expect_error(@() sr('getDim', h), 'Command not recognized.');
expect_error(@() sr('Upscaleimagepar', double(h)), 'Input must be a real uint64 scalar.');
expect_error(@() sr('new', model{:}), 'New: One output expected.');
expect_error(@() sr('new', model{1:13}), 'New: The model needs 14 inputs after the command.', 1);
bad = model; bad{12} = int32([0 4 0 3 4]);
expect_error(@() sr('new', bad{:}), 'New: Bucket starts (input 13) must keep every bucket''s anchors inside the anchor table.', 1);
bad = model; bad{5} = 0;
expect_error(@() sr('new', bad{:}), 'New: Stride (input 6) must be at least 1.', 1);
bad = model; bad{11} = double(counts);
expect_error(@() sr('new', bad{:}), 'New: Bucket counts (input 12) must be a real int32 array.', 1);

% The transform module refuses this handle, and this module the transform's.
ht = Velkor_interface_mex('new', side, filters);
expect_error(@() sr('upscaleImagePar', ht, img), 'Handle not valid.');
expect_error(@() Velkor_interface_mex('getDim', h), 'Handle not valid.');
Velkor_interface_mex('delete', ht);

copy = h;
lastwarn('');
% Asking for an output: the handle is deleted and a warning follows; Octave
% then finds no value to assign.
try
  x = sr('delete', h);
catch
end
assert(strcmp(lastwarn(), 'Delete: Unexpected arguments ignored.'), 'delete warning');
expect_error(@() sr('upscaleImagePar', copy, img), 'Handle not valid.');
expect_error(@() sr('delete', copy), 'Handle not valid.');
assert(~mislocked(name), 'unlocked after the last delete');
disp('super-resolution module: all checks passed');
