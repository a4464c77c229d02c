% The wrapper classes Velkor and VelkorSuperRes: construction, every method,
% delete (twice, and after a failed constructor), errors passing through, and
% the message of velkor_setup when the MEX modules are missing.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;

% Velkor: every method against its module command.
side = 5;
dim = side ^ 2;
filters = velkor_default_filters(side);
assert(isequal(size(filters), [3, dim]) && isa(filters, 'single'), 'default filter bank is 3 x dim single');
T = Velkor(side, filters);
assert(isequal(T.getDim(), int32(dim)), 'getDim');
assert(isequal(T.getSide(), int32(side)), 'getSide');
rand('seed', 3);
P = single(rand(dim, 300));
[Q, F] = T.applyTransfPar(P);
assert(isequal(size(Q), [dim, 300]) && isa(F, 'logical') && isequal(size(F), [4, 300]), 'applyTransfPar outputs');
assert(numel(unique([1 2 4 8] * double(F))) > 4, 'random patches take several flag combinations');
for j = 1:20
  f = T.obtainTransfElement(P(:, j));
  assert(isequal(f, F(:, j)), 'obtainTransfElement agrees with applyTransfPar');
  q = T.applyTransfElement(f, P(:, j));
  assert(isequal(q, Q(:, j)), 'applyTransfElement agrees with applyTransfPar');
  assert(isequal(T.revertTransfElement(f, q), P(:, j)), 'revertTransfElement undoes the flags');
end

% velkor_apply_flags (used by training for the detail) moves values exactly
% as the module does, for all 16 flag combinations.
all16 = logical(dec2bin(0:15, 4)' == '1');
all16 = all16(end:-1:1, :);          % row 1 = transpose ... row 4 = flipUpDown
X = single(randn(dim, 16));
ours = velkor_apply_flags(side, all16, X);
for c = 1:16
  assert(isequal(ours(:, c), T.applyTransfElement(all16(:, c), X(:, c))), ...
         sprintf('velkor_apply_flags matches the module for flags %s', mat2str(all16(:, c)')));
end

% Errors of the module pass through the methods unchanged.
check_error(@() T.obtainTransfElement(double(P(:, 1))), '', 'must be a real single array');
% delete twice, then any method says the instance is gone.
T.delete();
assert(~mislocked('Velkor_interface_mex'), 'delete ends the instance (module unlocked)');
T.delete();
check_error(@() T.getDim(), 'velkor:deleted', 'deleted');
% Clearing the last reference ends the instance too.
T2 = Velkor(side, filters);
assert(mislocked('Velkor_interface_mex'), 'a live instance locks the module');
clear T2;
assert(~mislocked('Velkor_interface_mex'), 'clearing the object ends the instance');

% VelkorSuperRes from a model struct, from 14 values, and from a file.
m = struct('side', 3, 'stride', 1, 'margin', 0, 'reserved', 0, 'hashBits', 1, 'scale', 2);
m.anchors = single([ones(9, 1) / 3, [1; zeros(8, 1)]]);
m.anchorCount = 2;
m.regressors = zeros(9, 9, 2, 'single');
m.regressors(:, :, 2) = single(0.5 * eye(9));
m.defaultRegressor = zeros(9, 'single');
m.hashCentres = zeros(9, 1, 'single');
m.hashThresholds = single(1.5);
m.bucketCounts = int32([0; 2]);
m.bucketStarts = int32([0; 0; 2]);
m.filters = velkor_default_filters(3);
S = VelkorSuperRes(m);
img = single(rand(12, 10));
out = S.upscaleImagePar(img);
assert(isa(out, 'single') && isequal(size(out), size(img)), 'upscaleImagePar keeps size and class');
assert(any(out(:) ~= img(:)), 'a model with a nonzero regressor changes the image');
args = {m.anchors, m.regressors, m.anchorCount, m.defaultRegressor, m.stride, m.margin, ...
        m.reserved, m.hashCentres, m.hashBits, m.hashThresholds, m.bucketCounts, ...
        m.bucketStarts, m.side, m.filters};
% The static methods give the fourteen values and their names in the
% documented order, as the 14-value constructor takes them.
expect_equal(VelkorSuperRes.modelValues(m), args, 'modelValues in the constructor''s order');
expect_equal(VelkorSuperRes.modelFields(), {'anchors', 'regressors', 'anchorCount', 'defaultRegressor', ...
             'stride', 'margin', 'reserved', 'hashCentres', 'hashBits', 'hashThresholds', 'bucketCounts', ...
             'bucketStarts', 'side', 'filters'}, 'modelFields in the constructor''s order');
S14 = VelkorSuperRes(args{:});
% On the same thread count the pass gives the same bits.
assert(isequal(S14.upscaleImagePar(img), out), 'the 14-value constructor builds the same model');
file = [tempname() '.mat'];
velkor_save_model(file, m);
Sf = VelkorSuperRes(file);
assert(isequal(Sf.upscaleImagePar(img), out), 'the file constructor builds the same model');
delete(file);
S.delete();
S.delete();
check_error(@() S.upscaleImagePar(img), 'velkor:deleted', 'deleted');
clear S14 Sf;

% A constructor that fails leaves nothing behind and no warning from delete.
lastwarn('');
bad = args;
bad{5} = 0;                                   % stride 0: checked as a model field
check_error(@() VelkorSuperRes(bad{:}), 'velkor:badModel', 'stride must be at least 1');
check_error(@() VelkorSuperRes(setfield(m, 'stride', 0)), 'velkor:badModel', 'stride');
check_error(@() VelkorSuperRes(1, 2), 'velkor:usage', 'Usage');
check_error(@() Velkor(3), 'velkor:usage', 'Usage');
assert(isempty(lastwarn()), sprintf('no warning after failed constructors, got "%s"', lastwarn()));

% velkor_setup names the build command when the MEX modules are missing.
saved = getenv('VELKOR_MEX_DIR');
empty = tempname();
mkdir(empty);
setenv('VELKOR_MEX_DIR', empty);
check_error(@() velkor_setup(), 'velkor:missingMex', 'make build');
setenv('VELKOR_MEX_DIR', saved);
rmdir(empty);
assert(strcmp(velkor_setup(), saved), 'velkor_setup returns the MEX folder it used');
disp('test_toolbox_wrappers: all checks passed');
