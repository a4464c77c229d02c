% velkor_train's 'Threads' option: the counts it refuses, and the models it
% gives. Every count above one gives the model of all cores (on a machine
% with several), one thread a model that differs from it by rounding only.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;

photo = imread(fullfile(getenv('VELKOR_ROOT'), 'data', 'sample', 'honey-bee.png'));
tiny = {photo(61:180, 201:350, :), rgb2gray(photo(241:360, 301:450, :))};
% Two stages with back-projection after each: the refit passes, the stage
% run between the stages and the back-projection all take the count.
rounds = struct('iterations', 1, 'step', 1);
opts = struct('side', 5, 'hashBits', 3, 'anchorsPerBucket', 2, 'maxPatches', 20000, ...
              'minPerAnchor', 50, 'iterations', 5, 'seed', 4, 'verbose', false, 'stages', 2, ...
              'backProjection', rounds, 'stageOptions', {{struct('backProjection', rounds)}});

% Refused counts: input, identifier, sentence.
whole = 'velkor_train: option "Threads" must be a whole number from 1 to 1024.';
bad = {
  0,          whole
  1025,       whole
  2.5,        whole
  -1,         whole
  NaN,        whole
  Inf,        whole
  [1 2],      whole
  [],         whole
  true,       whole
  '4',        whole
  complex(2, 1), whole
  sparse(2),  'velkor_train: option "Threads" must be a full scalar, not sparse.'
};
for k = 1:size(bad, 1)
  expect_error(@() velkor_train(tiny, 2, 'Threads', bad{k, 1}), bad{k, 2});
  check_error(@() velkor_train(tiny, 2, setfield(opts, 'threads', bad{k, 1})), 'velkor:badOption', bad{k, 2});
end
% Not an option of a stage.
check_error(@() velkor_train(tiny, 2, setfield(opts, 'stageOptions', {struct('threads', 2)})), ...
            'velkor:badOption', 'velkor_train: "threads" is not an option of a stage (in stageOptions{1})');

strip = @(m) rmfield(m, 'provenance');
all_ = velkor_train(tiny, 2, opts);
two = velkor_train(tiny, 2, setfield(opts, 'THREADS', 2));      % names in any letter case
three = velkor_train(tiny, 2, setfield(opts, 'threads', int8(3)));
one = velkor_train(tiny, 2, setfield(opts, 'threads', 1));
assert(isequal(strip(two), strip(three)), 'two and three threads give the same model');
assert(two.provenance.options.threads == 2 && isempty(all_.provenance.options.threads), ...
       'the provenance records the count ([] for all cores)');
assert(isa(three.provenance.options.threads, 'double'), 'the count is kept as a double');
[~, ~, ~, cores] = VelkorUpscale_interface_mex('info');
if cores > 1
  assert(isequal(strip(all_), strip(two)), 'all cores and two threads give the same model');
  % The count reaches the pass: one thread rounds differently.
  assert(~isequal(strip(one), strip(two)), 'one thread gives the model of one thread, not that of several');
else
  assert(isequal(strip(all_), strip(one)), 'on one core, all cores and one thread give the same model');
end
% One thread against several: the same tables but for rounding.
for s = 1:2
  a = one.stages(s);
  b = two.stages(s);
  assert(isequal(a.anchorCount, b.anchorCount) && isequal(a.bucketCounts, b.bucketCounts), ...
         sprintf('stage %d: the same anchors per bucket on one thread', s));
  gap = max(abs(double(a.regressors(:)) - double(b.regressors(:))));
  size_ = max(abs(double(b.regressors(:))));
  assert(gap <= 1e-4 * size_, sprintf('stage %d: regressors within rounding (%g of %g)', s, gap, size_));
end
printf('one thread against two: regressors differ by at most %g\n', ...
       max(abs(double(one.stages(2).regressors(:)) - double(two.stages(2).regressors(:)))));
disp('test_train_threads: all checks passed');
