% Every command of the three modules (the transform, the pass and the
% whole-image job) with each of its inputs replaced by values that Octave
% code can pass but the command does not expect: cells, structs, function
% handles, sparse and complex arrays, every integer class, three-dimensional
% and empty arrays, non-finite and huge numbers, and handles that are stale,
% made up or of another module. Each call must either succeed or end with
% one of the module's own sentences; afterwards the modules hold exactly
% the instances that were made, and the whole-image instance still gives
% the result it gave before. Run under
% AddressSanitizer (make test-octave-asan), this also shows any invalid
% memory access in the real host.
addpath(getenv('VELKOR_MEX_DIR'));
tx = 'Velkor_interface_mex'; sr = 'VelkorSuperRes_interface_mex'; up = 'VelkorUpscale_interface_mex';

rand('seed', 9);
side = 2; dim = 4;
filters = single(rand(3, dim) - 0.5);
model = {single(rand(dim, 2)), single(rand(dim * dim, 2)), 2, single(rand(dim * dim, 1)), 1, 0, 0, ...
         single(rand(dim, 1)), 1, single(1), int32([1 1]), int32([0 1 2]), side, filters};
th = feval(tx, 'new', side, filters);
sh = feval(sr, 'new', model{:});
uh = feval(up, 'new', model{:}, 2);
grey = single(rand(6, 5));
upscaled = feval(up, 'upscale', uh, grey);
stale = feval(tx, 'new', side, filters);
feval(tx, 'delete', stale);

odd = {{}, struct('a', 1), @sin, sparse([1 0 1]), sparse(true(4, 1)), 1 + 2i, single(1 + 2i), ...
       int8(-3), uint8(200), int16(7), uint16(7), int32(-1), uint32(9), int64(5), uint64(0), ...
       uint64(18446744073709551615), true(4, 1), 'getDim', zeros(0, 3), single(zeros(4, 0)), ...
       single(rand(2, 2, 2)), single(rand(4, 1, 3)), NaN, Inf, -Inf, -1, 1e20, 4.7, stale, ...
       int64(th), double(th), [th th], uh, sh, th};  % the live handles last

function check_call(mod, nout, args, what)
  try
    if nout == 0
      feval(mod, args{:});
    else
      out = feval(mod, args{:});
    end
  catch err
    prefix = [mod ': '];
    msg = err.message;
    ok = strncmp(msg, prefix, numel(prefix)) && numel(msg) > numel(prefix) + 1 && ...
         any(msg(numel(prefix) + 1) == 'A':'Z') && msg(end) == '.';
    if ~ok
      error('%s: unexpected error "%s"', what, msg);
    end
    return;
  end
  % A "new" that succeeded made an instance; end it again.
  if strcmp(args{1}, 'new') && nout == 1
    feval(mod, 'delete', out);
  end
end

% The whole-image module's call of a command with the inputs it expects,
% on the instance h (or without one, for "new").
function base = upscale_call(cmd, h, model)
  switch cmd
    case 'new'
      base = [{cmd}, model, {2}];
    case 'addStage'
      base = [{cmd, h}, model];
    case 'backProject'
      base = {cmd, h, single(rand(12, 10)), single(rand(6, 5)), 1, 1};
    case 'backProjection'
      base = {cmd, h, 1, 1};
    case 'threads'
      base = {cmd, h, 1};
    case {'rgbToYCbCr', 'yCbCrToRgb'}
      base = {cmd, h, single(rand(4, 3, 3))};
    otherwise
      base = {cmd, h, single(rand(6, 5))};
  end
end

calls = 0;
saved = warning('off', 'all');  % "delete" with extra inputs warns
commands = {'new', 'delete', 'getDim', 'getSide', 'obtainTransfElement', 'applyTransfElement', ...
            'revertTransfElement', 'applyTransfPar', 'upscaleImagePar', 'upscale', 'enlarge', 'shrink', ...
            'backProject', 'rgbToYCbCr', 'yCbCrToRgb', 'addStage', 'backProjection', 'threads', 'bogus'};
% The commands that change the whole-image instance run on a fresh one, so
% that uh keeps its one stage, its back-projection and its threads.
configures = {'addStage', 'backProjection', 'threads'};
mods = {tx, sr, up};
for c = 1:numel(commands)
  cmd = commands{c};
  for m = 1:3
    mod = mods{m};
    if m == 1
      h = th;
      if strcmp(cmd, 'new')
        base = {cmd, side, filters};
      else
        base = {cmd, h, logical([1; 0; 1; 0]), single(rand(dim, 3))};
      end
    elseif m == 2
      h = sh;
      if strcmp(cmd, 'new')
        base = [{cmd}, model];
      else
        base = {cmd, h, single(rand(6, 5))};
      end
    else
      h = uh;
      base = upscale_call(cmd, h, model);
    end
    fresh = m == 3 && any(strcmp(cmd, configures));
    for p = 2:numel(base)
      for k = 1:numel(odd)
        args = base;
        args{p} = odd{k};
        outs = [0 1];
        if strcmp(cmd, 'delete')
          outs = 0;  % its only answer is the deletion
          if p == 2 && k >= numel(odd) - 2
            continue;  % it would end an instance that later calls use
          end
          if p > 2  % extra inputs: a fresh instance is deleted, with a warning
            if m == 1
              args{2} = feval(tx, 'new', side, filters);
            elseif m == 2
              args{2} = feval(sr, 'new', model{:});
            else
              args{2} = feval(up, 'new', model{:}, 2);
            end
          end
        end
        for nout = outs
          made = [];
          if fresh && p > 2
            made = feval(up, 'new', model{:}, 2);
            args{2} = made;
          elseif fresh && p == 2 && k == numel(odd) - 2
            continue;  % uh itself: the call with the inputs it expects would change it
          end
          check_call(mod, nout, args, sprintf('%s %s input %d value %d, %d outputs', mod, cmd, p, k, nout));
          calls = calls + 1;
          if ~isempty(made)
            feval(up, 'delete', made);
          end
        end
      end
    end
  end
end
warning(saved);

% Only the three instances made above are left, each as it was.
assert(mislocked(tx) && mislocked(sr) && mislocked(up), 'all three modules locked by their instances');
expect_equal(feval(tx, 'getDim', th), int32(dim), 'transform instance intact');
expect_equal(feval(up, 'upscale', uh, grey), upscaled, 'whole-image instance intact');
feval(tx, 'delete', th);
feval(sr, 'delete', sh);
feval(up, 'delete', uh);
assert(~mislocked(tx) && ~mislocked(sr) && ~mislocked(up), 'all three modules unlocked at the end');
printf('odd inputs: %d calls answered cleanly\n', calls);
