% Model files: save/load round trip, the shipped default models, and the
% checks that reject a broken model with a message naming the fault.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;

% A small valid model: side 3, 2 hash bits, 3 anchors in buckets 1 and 3.
m = struct('side', 3, 'stride', 2, 'margin', 1, 'reserved', 7, 'hashBits', 2, 'scale', 3);
rand('seed', 5);
m.anchors = single(rand(9, 3));
m.anchorCount = 3;
m.regressors = single(rand(9, 9, 3));
m.defaultRegressor = single(rand(9, 9));
m.hashCentres = single(rand(9, 2));
m.hashThresholds = single([0.5; 1.5]);
m.bucketCounts = int32([0; 1; 0; 2]);
m.bucketStarts = int32([0; 0; 1; 1; 3]);
m.filters = velkor_default_filters(3);
m.provenance = struct('images', {{'a.png', 'b.png'}}, 'date', '2026-01-01');

% Round trip: every field comes back with its class and value.
file = [tempname() '.mat'];
velkor_save_model(file, m);
back = velkor_load_model(file);
names = fieldnames(m);
for k = 1:numel(names)
  assert(isfield(back, names{k}), sprintf('field %s survives', names{k}));
  assert(strcmp(class(back.(names{k})), class(m.(names{k}))), sprintf('class of %s survives', names{k}));
  assert(isequal(back.(names{k}), m.(names{k})), sprintf('value of %s survives', names{k}));
end
S = VelkorSuperRes(back);        % the module accepts what was loaded
delete(S);

% Broken models: each is refused by velkor_save_model and, written out
% anyway, by velkor_load_model, with a message naming the fault.
breakages = {
  'missing field',           @(x) rmfield(x, 'hashThresholds'),              'field "hashThresholds" is missing';
  'anchors of wrong class',  @(x) setfield(x, 'anchors', double(x.anchors)), 'field "anchors" must be real single';
  'bucket table too short',  @(x) setfield(x, 'bucketStarts', int32([0; 0; 1; 1])), 'field "bucketStarts" must hold 5 values';
  'regressors too short',    @(x) setfield(x, 'regressors', x.regressors(:, :, 1:2)), 'field "regressors" must hold 243 values';
  'bucket run leaves table', @(x) setfield(x, 'bucketStarts', int32([0; 0; 1; 2; 3])), 'bucket 3 (start 2, count 2) leave';
  'negative bucket count',   @(x) setfield(x, 'bucketCounts', int32([0; 1; -1; 2])), 'bucketCounts must not be negative';
  'stride 0',                @(x) setfield(x, 'stride', 0),                  'stride must be at least 1';
  'negative margin',         @(x) setfield(x, 'margin', -1),                 'margin must be at least 0';
  'hashBits 31',             @(x) setfield(x, 'hashBits', 31),               'hashBits must lie in 0..30';
  'fractional side',         @(x) setfield(x, 'side', 2.5),                  'field "side" must be a real integer scalar';
  'NaN in a regressor',      @(x) setfield(x, 'defaultRegressor', x.defaultRegressor * NaN), 'not finite';
  'no scale',                @(x) rmfield(x, 'scale'),                       'field "scale" is missing';
};
for k = 1:size(breakages, 1)
  [what, breakIt, text] = breakages{k, :};
  b = breakIt(m);
  check_error(@() velkor_save_model(file, b), 'velkor:badModel', text);
  save('-v7', file, '-struct', 'b');
  check_error(@() velkor_load_model(file), 'velkor:badModel', text);
  check_error(@() VelkorSuperRes(b), 'velkor:badModel', text);
end
check_error(@() velkor_load_model([file '.absent']), 'velkor:badModel', 'cannot find');
fid = fopen(file, 'w'); fprintf(fid, 'not a mat file'); fclose(fid);
check_error(@() velkor_load_model(file), 'velkor:badModel', 'cannot read');
% A text file of numbers loads as a matrix, not as a model's variables.
fid = fopen(file, 'w'); fprintf(fid, '1 2 3\n4 5 6\n'); fclose(fid);
check_error(@() velkor_load_model(file), 'velkor:badModel', 'holds no variables of a model');
check_error(@() velkor_upscale(uint8(magic(8)), file), 'velkor:badModel', 'holds no variables of a model');
delete(file);
check_error(@() velkor_load_model(5), 'velkor:noModel', 'x2, x3 and x4');

% The shipped default models load, match their scale and build.
for s = 2:4
  d = velkor_load_model(s);
  assert(d.scale == s, sprintf('velkor_x%d.mat is for scale %d', s, s));
  assert(isfield(d, 'provenance') && ~isempty(d.provenance.images), 'default model records its images');
  U = VelkorUpscaler(d);
  delete(U);
end
% A shipped model by name is the one velkor_upscale's option 'Model' uses.
x = uint8(magic(24));
for c = {{'best'}, 2; {'Fast', 'Scale', 4}, 4}'
  U = VelkorUpscaler(c{1}{:});
  expect_equal(U.upscale(x), velkor_upscale(x, c{2}, 'Model', lower(c{1}{1})), ...
               sprintf('VelkorUpscaler(''%s'') at x%d', c{1}{1}, c{2}));
  delete(U);
end
disp('test_toolbox_models: all checks passed');
