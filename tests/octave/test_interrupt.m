% Ctrl-C during a long call: a real SIGINT sent to this Octave process
% while the upscaling pass, the module's whole job and velkor_upscale run.
% Each call must stop soon with the error 'velkor:interrupted', leave its
% instance valid and the module locks as they were, and leak nothing.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;

function kb = rss_kb()
  s = fileread('/proc/self/status');
  kb = str2double(regexp(s, 'VmRSS:\s*(\d+)', 'tokens', 'once'){1});
end

% Calls fn with a SIGINT sent to this process after `delay` seconds and
% returns the seconds from the signal to the error.
function late = interrupted_after(fn, delay)
  system(sprintf('(sleep %g; kill -INT %d) &', delay, getpid()));
  t = tic;
  try
    fn();
  catch err
    late = toc(t) - delay;
    assert(strcmp(err.identifier, 'velkor:interrupted'), ...
           sprintf('interrupt gave "%s" (%s)', err.message, err.identifier));
    return;
  end
  error('the call ended before the interrupt came');
end

% A legal model that makes the pass slow: one bucket of 200000 anchors,
% every patch scored against all of them (minutes for the images below).
side = 3; dim = 9; count = 200000;
rand('seed', 7);
anchors = single(rand(dim, count) - 0.5);
model = struct('anchors', anchors, 'regressors', single(zeros(dim, dim, count)), ...
               'anchorCount', count, 'defaultRegressor', single(zeros(dim)), 'stride', 1, ...
               'margin', 0, 'reserved', 0, 'hashCentres', single(zeros(dim, 0)), 'hashBits', 0, ...
               'hashThresholds', single(zeros(0, 1)), 'bucketCounts', int32(count), ...
               'bucketStarts', int32([0; count]), 'side', side, 'filters', single(rand(3, dim)), ...
               'scale', 2);
big = single(rand(1600, 1600));
small = single(rand(40, 30));

% The pass of the super-resolution module.
S = VelkorSuperRes(model);
before = S.upscaleImagePar(small);
late = interrupted_after(@() S.upscaleImagePar(big), 1);
printf('upscaleImagePar stopped %.3f s after SIGINT\n', late);
assert(late < 10, 'the pass stops soon after the interrupt');
assert(isequal(S.upscaleImagePar(small), before), 'the instance still works after an interrupt');
assert(mislocked('VelkorSuperRes_interface_mex'), 'the live instance keeps its lock');
delete(S);
assert(~mislocked('VelkorSuperRes_interface_mex'), 'no lock is left behind');

% The whole job, through the wrapper and through velkor_upscale; repeated,
% so that anything an interrupted call left behind would add up.
U = VelkorUpscaler(model);
lowGrey = single(rand(800, 800));
lowRgb = uint8(255 * rand(1000, 1000, 3));
before = U.upscale(small);
late = interrupted_after(@() U.upscale(lowGrey), 1);
printf('upscale (grey) stopped %.3f s after SIGINT\n', late);
assert(late < 10, 'the whole job stops soon after the interrupt');
% The allocator settles over the first calls (the worker threads' arenas
% keep some of what they freed); after that, a call that left its buffers
% behind (16 MB each for the enlarged luma and the pass's sums, 192 MB over
% six calls) would show far above that noise (up to about 40 MB seen). Under AddressSanitizer freed memory is held back for a while, so the
% bound only holds in a plain build.
for k = 1:10
  if k == 5
    base = rss_kb();
  end
  late = interrupted_after(@() U.upscale(lowRgb), 0.5);
  printf('upscale (RGB) stopped %.3f s after SIGINT\n', late);
  assert(late < 10, 'the whole job stops soon after the interrupt');
end
grown = rss_kb() - base;
printf('resident memory over the last six interrupts: %+d kB\n', grown);
if isempty(strfind(getenv('LD_PRELOAD'), 'asan'))
  assert(grown < 96 * 1024, 'interrupted calls release their buffers');
end
assert(isequal(U.upscale(small), before), 'the instance still works after interrupts');
% The bicubic resize to a size of 10^8 columns (seconds of work): the
% module's 'resize' and the job's resize alike.
h = U.mexHandle;
late = interrupted_after(@() VelkorUpscale_interface_mex('resize', h, single(rand(40, 50)), [1 1e8]), 0.5);
printf('resize stopped %.3f s after SIGINT\n', late);
assert(late < 2, 'the resize stops within about a second of the interrupt');
late = interrupted_after(@() VelkorUpscale_interface_mex('job', h, single(rand(40, 50)), [1 1e8]), 0.5);
printf('the job''s resize stopped %.3f s after SIGINT\n', late);
assert(late < 2, 'the job''s resize stops within about a second of the interrupt');
delete(U);
% The model check and the instance take a while before the job starts;
% the interrupt must come during the job, not during that Octave code.
late = interrupted_after(@() velkor_upscale(lowRgb, model), 4);
printf('velkor_upscale stopped %.3f s after SIGINT\n', late);
assert(late < 10, 'velkor_upscale stops soon after the interrupt');
assert(~mislocked('VelkorUpscale_interface_mex'), 'velkor_upscale ended its instance');
disp('test_interrupt: all checks passed');
