% The whole-image module's bicubic shrink against the image package's
% (antialiased) bicubic imresize, its back-projection against the same
% iteration done in Octave from the module's 'shrink' and 'enlarge', the
% input checks of 'backProject', and Ctrl-C during a long back-projection.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;
mexName = 'VelkorUpscale_interface_mex';

rand('seed', 11);
sizes = {[1 1], [1 9], [9 1], [2 2], [3 5], [7 5], [16 23], [123 77], [301 257]};
for s = 2:4
  args = VelkorSuperRes.modelValues(first_stage(velkor_load_model(s)));
  h = feval(mexName, 'new', args{:}, s);
  worst = struct('shrink', 0, 'project', 0);
  for k = 1:numel(sizes)
    what = sprintf('x%d %s', s, mat2str(sizes{k}));
    % The shrink of single data in 0..1 against imresize of the same values
    % in double.
    x = single(rand(sizes{k}));
    small = feval(mexName, 'shrink', h, x);
    want = imresize(double(x), 1 / s, 'bicubic');
    assert(isa(small, 'single') && isequal(size(small), size(want)), [what ': shrink size']);
    worst.shrink = max(worst.shrink, max(abs(double(small(:)) - want(:))));
    % One iteration of back-projection, and the same from the two steps.
    lr = single(rand(sizes{k}));
    hr = single(rand(s * sizes{k}));
    step = 0.75;
    kept = hr;
    out = feval(mexName, 'backProject', h, hr, lr, 1, step);
    assert(isa(out, 'single') && isequal(size(out), size(hr)), [what ': backProject size']);
    assert(isequal(hr, kept), [what ': the refined input is left as it was']);
    r = lr - feval(mexName, 'shrink', h, hr);
    byHand = hr + single(step) * feval(mexName, 'enlarge', h, r);
    worst.project = max(worst.project, max(abs(double(out(:)) - double(byHand(:)))));
    assert(isequal(feval(mexName, 'backProject', h, hr, lr, 0, step), hr), [what ': zero iterations']);
  end
  printf('x%d: shrink %.2g from imresize, one back-projection %.2g from shrink and enlarge\n', ...
         s, worst.shrink, worst.project);
  assert(worst.shrink <= 1e-5, sprintf('x%d shrink within 1e-5', s));
  assert(worst.project <= 1e-6, sprintf('x%d back-projection within 1e-6', s));
  feval(mexName, 'delete', h);
end

% The input checks, each with its sentence.
args = VelkorSuperRes.modelValues(first_stage(velkor_load_model(2)));
h = feval(mexName, 'new', args{:}, 2);
lr = single(rand(4, 5));
hr = single(rand(8, 10));
sizeSentence = ['Refined plane (input 3) must be scale times the size of the low-resolution plane ' ...
                '(input 4) in each dimension.'];
iterationsSentence = 'Iterations (input 5) must be a whole number from 0 to 1000.';
stepSentence = 'Step (input 6) must be a finite real scalar.';
bad = { ...
  {h}, 'Refined plane (input 3) is missing.'; ...
  {h, double(hr), lr, 1, 1}, 'Refined plane (input 3) must be a real single array.'; ...
  {h, single(rand(8, 10, 2)), lr, 1, 1}, 'Refined plane (input 3) must be a two-dimensional M x N array.'; ...
  {h, hr}, 'Low-resolution plane (input 4) is missing.'; ...
  {h, hr, int8(lr), 1, 1}, 'Low-resolution plane (input 4) must be a real single array.'; ...
  {h, hr, single(zeros(0, 5)), 1, 1}, 'Low-resolution plane (input 4) must not be empty.'; ...
  {h, hr(1:7, :), lr, 1, 1}, sizeSentence; ...
  {h, hr', lr, 1, 1}, sizeSentence; ...
  {h, lr, lr, 1, 1}, sizeSentence; ...
  {h, hr, lr}, 'Iterations (input 5) is missing.'; ...
  {h, hr, lr, -1, 1}, iterationsSentence; ...
  {h, hr, lr, 1001, 1}, iterationsSentence; ...
  {h, hr, lr, 2.5, 1}, iterationsSentence; ...
  {h, hr, lr, [1 2], 1}, iterationsSentence; ...
  {h, hr, lr, 1}, 'Step (input 6) is missing.'; ...
  {h, hr, lr, 1, NaN}, stepSentence; ...
  {h, hr, lr, 1, -Inf}, stepSentence; ...
  {h, hr, lr, 1, 1e40}, stepSentence; ...
  {h, hr, lr, 1, [1 1]}, stepSentence; ...
  {h, hr, lr, 1, 1 + 2i}, stepSentence; ...
  {h, hr, lr, 1, 'a'}, stepSentence; ...
  {uint64(1), hr, lr, 1, 1}, 'Handle not valid.'};
for k = 1:rows(bad)
  expect_error(@() feval(mexName, 'backProject', bad{k, 1}{:}), bad{k, 2}, 1);
end
expect_error(@() feval(mexName, 'shrink', h, rand(4)), 'Plane (input 3) must be a real single array.', 1);
expect_error(@() feval(mexName, 'shrink', h, single(zeros(4, 0))), 'Plane (input 3) must not be empty.', 1);
expect_error(@() feval(mexName, 'shrink', h, single(rand(4, 4, 2))), ...
             'Plane (input 3) must be a two-dimensional M x N array.', 1);
% Whole numbers and steps of any numeric class.
a = feval(mexName, 'backProject', h, hr, lr, int32(2), single(0.5));
assert(isequal(a, feval(mexName, 'backProject', h, hr, lr, 2, 0.5)), 'numeric classes of the scalars');
feval(mexName, 'delete', h);

% Ctrl-C: a SIGINT to this process during 1000 iterations on 7.8
% megapixels (seconds of work on every core) stops the call with
% 'velkor:interrupted', and the instance still works.
args = VelkorSuperRes.modelValues(first_stage(velkor_load_model(2)));
h = feval(mexName, 'new', args{:}, 2);
lr = single(rand(1400, 1400));
hr = single(rand(2800, 2800));
before = feval(mexName, 'backProject', h, hr(1:20, 1:20), lr(1:10, 1:10), 2, 1);
system(sprintf('(sleep 0.5; kill -INT %d) &', getpid()));
t = tic;
try
  feval(mexName, 'backProject', h, hr, lr, 1000, 1);
  error('the back-projection ended before the interrupt came');
catch err
  late = toc(t) - 0.5;
  assert(strcmp(err.identifier, 'velkor:interrupted'), sprintf('interrupt gave "%s" (%s)', err.message, ...
                                                               err.identifier));
end
printf('backProject stopped %.3f s after SIGINT\n', late);
assert(late < 10, 'the back-projection stops soon after the interrupt');
assert(isequal(feval(mexName, 'backProject', h, hr(1:20, 1:20), lr(1:10, 1:10), 2, 1), before), ...
       'the instance still works after an interrupt');
feval(mexName, 'delete', h);
assert(~mislocked(mexName), 'no instance left');

disp('test_back_projection: all checks passed');
