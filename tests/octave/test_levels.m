% The instruction-set levels in the real host. A module reads VELKOR_ISA
% once, when the host loads it, so each level runs in an Octave process of
% its own, started from here: the level asked for is the one velkor_info
% reports, velkor_upscale gives the same bits at every level that this
% processor runs, and a level it cannot run (or a name that is no level)
% is refused with the warning velkor:isaUnavailable, the best level used.
% Then velkor_setup's report and its option checks.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;

function r = run_at(level)
  % velkor_upscale of two fixed images, in a new Octave with VELKOR_ISA
  % set to LEVEL, and what it reported.
  child = [tempname() '.m'];
  out = [tempname() '.bin'];
  code = {
    'addpath(fullfile(getenv(''VELKOR_ROOT''), ''toolbox''));'
    'velkor_setup;'
    'rand(''seed'', 21);'
    'img = uint8(255 * rand(61, 47, 3));'
    'grey = single(rand(40, 33));'
    'lastwarn('''');'
    'got = velkor_upscale(img, 2);'
    'gotGrey = velkor_upscale(grey, 3);'
    '[msg, id] = lastwarn();'
    'info = velkor_info();'
    'save(''-binary'', getenv(''VELKOR_LEVEL_OUT''), ''got'', ''gotGrey'', ''msg'', ''id'', ''info'');'};
  f = fopen(child, 'w');
  fprintf(f, '%s\n', code{:});
  fclose(f);
  setenv('VELKOR_ISA', level);
  setenv('VELKOR_LEVEL_OUT', out);
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
  [status, text] = system(sprintf('"%s" --no-gui --norc --no-history --quiet "%s"', octave, child));
  setenv('VELKOR_ISA', '');
  delete(child);
  if status ~= 0
    error('VELKOR_ISA=%s: the child Octave failed: %s', level, text);
  end
  r = load(out);
  delete(out);
end

base = run_at('');
assert(~base.info.isaForced, 'no level forced without VELKOR_ISA');
assert(isempty(base.id), 'no warning without VELKOR_ISA');
expect_equal(base.info.isa, base.info.isaBest, 'the best level in use by default');
order = {'baseline', 'avx2', 'avx512'};
runnable = order(1:find(strcmp(order, base.info.isaBest)));
for k = 1:numel(runnable)
  r = run_at(runnable{k});
  assert(isempty(r.id), sprintf('%s runs without a warning', runnable{k}));
  expect_equal(r.info.isa, runnable{k}, 'the level VELKOR_ISA asks for');
  assert(r.info.isaForced, sprintf('%s reported as forced', runnable{k}));
  expect_equal(r.got, base.got, sprintf('RGB uint8 at %s, as at the best level', runnable{k}));
  expect_equal(r.gotGrey, base.gotGrey, sprintf('grey single at %s, as at the best level', runnable{k}));
end
refused = [order(numel(runnable) + 1:end), {'AVX2', 'sse2'}];
for k = 1:numel(refused)
  r = run_at(refused{k});
  expect_equal(r.id, 'velkor:isaUnavailable', sprintf('VELKOR_ISA=%s refused', refused{k}));
  assert(~isempty(strfind(r.msg, 'VELKOR_ISA')), 'the warning names VELKOR_ISA');
  expect_equal(r.info.isa, base.info.isaBest, sprintf('VELKOR_ISA=%s: the best level used', refused{k}));
  expect_equal(r.got, base.got, sprintf('VELKOR_ISA=%s: the same bits', refused{k}));
end

out = evalc('velkor_setup(''Verbose'', true)');
assert(~isempty(strfind(out, 'instruction set')), 'velkor_setup reports the instruction set');
assert(~isempty(strfind(out, base.info.isa)), 'velkor_setup names the level in use');
expect_error(@() velkor_setup('Verbose'), 'velkor_setup: options come in pairs of a name and a value (''Verbose'', true).');
expect_error(@() velkor_setup('Quiet', true), 'velkor_setup: the only option is ''Verbose''.');
expect_error(@() velkor_setup('Verbose', 'yes'), 'velkor_setup: option ''Verbose'' must be true or false.');
printf('levels: %s run, %s refused\n', strjoin(runnable, ', '), strjoin(refused, ', '));
