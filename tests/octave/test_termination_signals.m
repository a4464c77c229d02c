% SIGTERM and SIGHUP sent from outside to an Octave process in a long
% velkor_upscale: the process must be gone within 8 s of the signal (it
% prints how long it took: a fraction of a second on an idle machine, up to
% about 3.5 s under ASan on two busy cores), must not have finished the
% job (its output says so when it does), and
% end as Octave ends on that signal outside any module call (the same exit
% status). Each case is a child octave-cli running signal_child.m; the
% four run side by side, the signal sent 1.5 s after each says "ready".
here = fileparts(mfilename('fullpath'));
octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
if ~exist(octave, 'file')
  octave = 'octave-cli';
end

function text = output_of(child)
  text = '';
  if exist(child.out, 'file')
    text = fileread(child.out);
  end
end

% The children run in folders of their own, so the folders they read from
% are given as absolute names.
setenv('VELKOR_ROOT', make_absolute_filename(getenv('VELKOR_ROOT')));
setenv('VELKOR_MEX_DIR', make_absolute_filename(getenv('VELKOR_MEX_DIR')));

cases = {'job', 'TERM'; 'job', 'HUP'; 'idle', 'TERM'; 'idle', 'HUP'};
signals = SIG();
children = struct([]);
for k = 1:rows(cases)
  c.mode = cases{k, 1};
  c.name = cases{k, 2};
  c.dir = tempname();
  mkdir(c.dir);
  c.out = fullfile(c.dir, 'out.txt');
  command = sprintf(['cd ''%s'' && VELKOR_CHILD=%s exec ''%s'' --no-gui --norc --no-history --quiet ' ...
                     '--path ''%s'' ''%s'' > out.txt 2>&1'], ...
                    c.dir, c.mode, octave, fullfile(here, 'lib'), fullfile(here, 'signal_child.m'));
  [in, out, c.pid] = popen2('sh', {'-c', command});
  fclose(in);
  fclose(out);
  c.ready = [];
  c.signalled = [];
  c.late = [];
  c.status = [];
  children = [children, c];
end

% Every child is waited for (and, if need be, killed) before any check.
started = tic;
while any(arrayfun(@(c) isempty(c.late), children))
  for k = 1:numel(children)
    c = children(k);
    if ~isempty(c.late)
      continue;
    end
    [p, status] = waitpid(c.pid, WNOHANG);
    if p == c.pid
      if isempty(c.signalled)
        c.late = -1;  % ended before its signal
      else
        c.late = toc(c.signalled);
      end
      c.status = status;
    elseif isempty(c.ready)
      if ~isempty(strfind(output_of(c), 'ready'))
        c.ready = tic;
      end
    elseif isempty(c.signalled)
      if toc(c.ready) >= 1.5
        kill(c.pid, signals.(c.name));
        c.signalled = tic;
      end
    elseif toc(c.signalled) > 10
      kill(c.pid, signals.KILL);
      waitpid(c.pid);
      c.late = Inf;
    end
    if isempty(c.late) && toc(started) > 300
      kill(c.pid, signals.KILL);
      waitpid(c.pid);
      c.late = -1;
    end
    children(k) = c;
  end
  pause(0.02);
end

outputs = arrayfun(@output_of, children, 'UniformOutput', false);
confirm_recursive_rmdir(false, 'local');
for k = 1:numel(children)
  rmdir(children(k).dir, 's');
end
for k = 1:numel(children)
  c = children(k);
  what = sprintf('SIG%s (%s)', c.name, c.mode);
  assert(c.late >= 0, sprintf('%s: the child ended before its signal:\n%s', what, outputs{k}));
  assert(isfinite(c.late), sprintf('%s: the process was still there 10 s after the signal:\n%s', what, outputs{k}));
  printf('%s: the process was gone %.3f s after the signal\n', what, c.late);
  assert(c.late < 8, sprintf('%s: the process was gone only %.1f s after the signal', what, c.late));
  assert(isempty(strfind(outputs{k}, 'the wait ended')), sprintf('%s: the child ran to its end', what));
  if strcmp(c.mode, 'job')
    assert(isempty(strfind(outputs{k}, 'the job finished')), ...
           sprintf('%s: the job ended before the signal came; it should take minutes', what));
    idle = children(strcmp({children.mode}, 'idle') & strcmp({children.name}, c.name));
    assert(c.status == idle.status, sprintf('%s: exit status %d, but %d outside a module call', ...
                                            what, c.status, idle.status));
  end
end
disp('test_termination_signals: all checks passed');
