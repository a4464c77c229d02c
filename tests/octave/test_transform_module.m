% The transform module loaded by Octave: outputs, classes, messages, locks.
addpath(getenv('VELKOR_MEX_DIR'));
mex = @Velkor_interface_mex;
name = 'Velkor_interface_mex';

side = 3; dim = side * side;
rand('seed', 1);
filters = single(rand(3, dim) - 0.5);
h = mex('new', side, filters);
expect_equal(class(h), 'uint64', 'handle class');
assert(mislocked(name), 'module locked while an instance lives');
expect_equal(mex('getDim', h), int32(dim), 'getDim');
expect_equal(mex('getSide', h), int32(side), 'getSide');

% Side 2 moves, and their reversal.
h2 = mex('new', 2, single(zeros(3, 4)));
x = single([1; 2; 3; 4]);
cases = {[0 0 0 0], [1 2 3 4]; [1 0 0 0], [1 3 2 4]; [0 1 0 0], -[1 2 3 4]; ...
         [0 0 1 0], [3 4 1 2]; [0 0 0 1], [2 1 4 3]; [1 0 1 0], [2 4 1 3]; ...
         [1 0 0 1], [3 1 4 2]; [0 0 1 1], [4 3 2 1]; [1 1 1 1], -[4 2 3 1]};
for k = 1:rows(cases)
  f = logical(cases{k, 1}(:));
  y = mex('applyTransfElement', h2, f, x);
  expect_equal(y, single(cases{k, 2}(:)), sprintf('apply %s', mat2str(cases{k, 1})));
  expect_equal(mex('revertTransfElement', h2, f, y), x, 'revert');
end
% uint8 flags with any nonzero byte count as set.
expect_equal(mex('applyTransfElement', h2, uint8([200; 0; 0; 0]), x), single([1; 3; 2; 4]), 'uint8 flags');
% Signed zero and a NaN payload survive negation and its reversal.
z = typecast(uint32([0; 2147483648; 2143303749; 4286652997]), 'single');
n = mex('applyTransfElement', h2, logical([0; 1; 0; 0]), z);
expect_equal(typecast(n, 'uint32'), uint32([2147483648; 0; 4290787397; 2139169349]), 'negation bits');
expect_equal(typecast(mex('revertTransfElement', h2, logical([0; 1; 0; 0]), n), 'uint32'), ...
             typecast(z, 'uint32'), 'negation reverted');

% Flags of a patch, and the batch equal to the single-patch commands.
patches = single(randn(dim, 500));
patches(3, 7) = NaN;
[out, flags] = mex('applyTransfPar', h, patches);
expect_equal(class(flags), 'logical', 'batch flags class');
expect_equal(size(out), [dim 500], 'batch size');
for c = [1 2 7 250 500]
  f = mex('obtainTransfElement', h, patches(:, c));
  expect_equal(f, flags(:, c), sprintf('flags of column %d', c));
  expect_equal(mex('applyTransfElement', h, f, patches(:, c)), out(:, c), sprintf('column %d', c));
end
[e1, e2] = mex('applyTransfPar', h, single(zeros(dim, 0)));
expect_equal(e1, single(zeros(dim, 0)), 'empty batch');
expect_equal(e2, false(4, 0), 'empty batch flags');
only = mex('applyTransfPar', h, patches);
expect_equal(only, out, 'batch with one output');

% Messages, in the order of the checks.
expect_error(@() mex(), 'First input should be a command string less than 64 characters long.');
expect_error(@() mex(5), 'First input should be a command string less than 64 characters long.');
expect_error(@() mex(repmat('x', 1, 64), h), 'First input should be a command string less than 64 characters long.');
expect_error(@() mex(repmat('x', 1, 63), h), 'Command not recognized.');
expect_error(@() mex('getDim'), 'Second input should be a class instance handle.');
expect_error(@() mex('New'), 'Second input should be a class instance handle.');
expect_error(@() mex('New', h), 'Command not recognized.');
expect_error(@() mex('bogus', double(h)), 'Input must be a real uint64 scalar.');
expect_error(@() mex('bogus', [h h]), 'Input must be a real uint64 scalar.');
expect_error(@() mex('getDim', uint64(0)), 'Handle not valid.');
expect_error(@() mex('getDim', uint64(16045690984503098046)), 'Handle not valid.');
expect_error(@() mex('obtainTransfElement', h, double(patches(:, 1))), 'Patch (input 3) must be a real single array.');
expect_error(@() mex('obtainTransfElement', h, single(1:8)), 'Patch (input 3) must hold at least dim values.');
% A batch of another height (even one holding enough values), a single row
% and one of more dimensions are refused, not read across their columns.
for P = {patches(1:end-1, :), [patches; patches(1, :)], patches(:)', reshape(patches, dim, 250, 2)}
  check_error(@() mex('applyTransfPar', h, P{1}), 'velkor:badInput', ...
              'Patches (input 3) must be a two-dimensional dim x N array, one patch per column.');
end
expect_error(@() mex('new', -1, filters), 'New: Patch side (input 2) must not be negative.', 1);
expect_error(@() mex('new', 4, filters), 'New: Filter bank (input 3) must hold at least 3 x side x side values.', 1);
expect_error(@() mex('new', side, filters), 'New: One output expected.', 0);
expect_error(@() mex('new', side, filters), 'New: One output expected.', 2);

% Other module's handles, copies and double deletes.
hs = VelkorSuperRes_interface_mex('new', single(zeros(1, 0)), single(zeros(1, 0)), 0, single(0), ...
       1, 0, 0, single(zeros(1, 0)), 0, single(zeros(1, 0)), int32(0), int32([0 0]), 1, single([0 0 0]));
expect_error(@() mex('getDim', hs), 'Handle not valid.');
expect_error(@() VelkorSuperRes_interface_mex('upscaleImagePar', h, single(1)), 'Handle not valid.');
VelkorSuperRes_interface_mex('delete', hs);

copy = h;
mex('delete', h2);
lastwarn('');
mex('delete', h, 'extra');
assert(strcmp(lastwarn(), 'Delete: Unexpected arguments ignored.'), 'delete warning');
expect_error(@() mex('getDim', copy), 'Handle not valid.');
expect_error(@() mex('delete', copy), 'Handle not valid.');
clear mex;  % a loaded module without instances may now go
assert(~mislocked(name), 'module unlocked after the last delete');
disp('transform module: all checks passed');
