% Every command of both modules with each of its inputs replaced by values
% that Octave code can pass but the command does not expect: cells,
% structs, function handles, sparse and complex arrays, every integer class,
% three-dimensional and empty arrays, non-finite and huge numbers, and
% handles that are stale, made up or of the other module. Each call must
% either succeed or end with one of the module's own sentences; afterwards
% the modules hold exactly the instances that were made. Run under
% AddressSanitizer (make test-octave-asan), this also shows any invalid
% memory access in the real host.
addpath(getenv('VELKOR_MEX_DIR'));
tx = 'Velkor_interface_mex'; sr = 'VelkorSuperRes_interface_mex';

rand('seed', 9);
side = 2; dim = 4;
filters = single(rand(3, dim) - 0.5);
model = {single(rand(dim, 2)), single(rand(dim * dim, 2)), 2, single(rand(dim * dim, 1)), 1, 0, 0, ...
         single(rand(dim, 1)), 1, single(1), int32([1 1]), int32([0 1 2]), side, filters};
th = feval(tx, 'new', side, filters);
sh = feval(sr, 'new', model{:});
stale = feval(tx, 'new', side, filters);
feval(tx, 'delete', stale);

odd = {{}, struct('a', 1), @sin, sparse([1 0 1]), sparse(true(4, 1)), 1 + 2i, single(1 + 2i), ...
       int8(-3), uint8(200), int16(7), uint16(7), int32(-1), uint32(9), int64(5), uint64(0), ...
       uint64(18446744073709551615), true(4, 1), 'getDim', zeros(0, 3), single(zeros(4, 0)), ...
       single(rand(2, 2, 2)), single(rand(4, 1, 3)), NaN, Inf, -Inf, -1, 1e20, 4.7, stale, ...
       int64(th), double(th), [th th], sh, th};  % the live handles last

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

calls = 0;
saved = warning('off', 'all');  % "delete" with extra inputs warns
commands = {'new', 'delete', 'getDim', 'getSide', 'obtainTransfElement', 'applyTransfElement', ...
            'revertTransfElement', 'applyTransfPar', 'upscaleImagePar', 'bogus'};
for c = 1:numel(commands)
  cmd = commands{c};
  for m = 1:2
    if m == 1
      mod = tx; h = th;
      if strcmp(cmd, 'new')
        base = {cmd, side, filters};
      else
        base = {cmd, h, logical([1; 0; 1; 0]), single(rand(dim, 3))};
      end
    else
      mod = sr; h = sh;
      if strcmp(cmd, 'new')
        base = [{cmd}, model];
      else
        base = {cmd, h, single(rand(6, 5))};
      end
    end
    for p = 2:numel(base)
      for k = 1:numel(odd)
        args = base;
        args{p} = odd{k};
        outs = [0 1];
        if strcmp(cmd, 'delete')
          outs = 0;  % its only answer is the deletion
          if p == 2 && k >= numel(odd) - 1
            continue;  % it would end an instance that later calls use
          end
          if p > 2  % extra inputs: a fresh instance is deleted, with a warning
            if m == 1
              args{2} = feval(tx, 'new', side, filters);
            else
              args{2} = feval(sr, 'new', model{:});
            end
          end
        end
        for nout = outs
          check_call(mod, nout, args, sprintf('%s %s input %d value %d, %d outputs', mod, cmd, p, k, nout));
          calls = calls + 1;
        end
      end
    end
  end
end
warning(saved);

% Only the two instances made above are left.
assert(mislocked(tx) && mislocked(sr), 'both modules locked by their instances');
expect_equal(feval(tx, 'getDim', th), int32(dim), 'transform instance intact');
feval(tx, 'delete', th);
feval(sr, 'delete', sh);
assert(~mislocked(tx) && ~mislocked(sr), 'both modules unlocked at the end');
printf('odd inputs: %d calls answered cleanly\n', calls);
