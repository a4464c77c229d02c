% The Octave process that test_termination_signals.m sends a signal to. It
% prints "ready" and then, with VELKOR_CHILD=job, runs velkor_upscale with
% a legal model that makes the job take minutes; with VELKOR_CHILD=idle it
% goes straight on. Either way it then spins in Octave code for half a
% minute. Only the host's own handling of the signal ends it early; what
% it prints tells how far it came.
crash_dumps_octave_core(false);  % the host's exit is the point, not its workspace file
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;
if strcmp(getenv('VELKOR_CHILD'), 'job')
  % One bucket of 200000 anchors, every patch scored against all of them.
  side = 3; dim = 9; count = 200000;
  rand('seed', 7);
  model = struct('anchors', single(rand(dim, count) - 0.5), 'regressors', single(zeros(dim, dim, count)), ...
                 'anchorCount', count, 'defaultRegressor', single(zeros(dim)), 'stride', 1, ...
                 'margin', 0, 'reserved', 0, 'hashCentres', single(zeros(dim, 0)), 'hashBits', 0, ...
                 'hashThresholds', single(zeros(0, 1)), 'bucketCounts', int32(count), ...
                 'bucketStarts', int32([0; count]), 'side', side, 'filters', single(rand(3, dim)), ...
                 'scale', 2);
  low = single(rand(1200, 1200));
  printf('ready\n');
  fflush(stdout);
  try
    velkor_upscale(low, model, 'Threads', 2);  % several threads, not all: other tests run beside
    printf('the job finished\n');
  catch err
    printf('the job failed: %s (%s)\n', err.message, err.identifier);
  end
else
  printf('ready\n');
end
fflush(stdout);
t = tic;
while toc(t) < 30
end
printf('the wait ended\n');
