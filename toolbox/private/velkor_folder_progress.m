function state = velkor_folder_progress(action, state, varargin)
% The progress display of velkor_upscale_folder: the count of files, the
% time so far and an estimate of the time left, on one line of the
% terminal rewritten after each file, or in a waitbar where a display is at
% hand. STATE is what the display needs to know; each action returns it:
%   state = velkor_folder_progress('start', n, enabled)   n files to come;
%           ENABLED false: nothing shown; true: the waitbar, or else the
%           line whether or not the output is a terminal; []: the
%           waitbar, or else the line only on a terminal
%   state = velkor_folder_progress('update', state, entry) after each file
%           (ENTRY: the file's element of the report)
%   state = velkor_folder_progress('break', state)  end the terminal line
%           (before a warning or an error is shown)
%   velkor_folder_progress('finish', state)         the last count
%   velkor_folder_progress('close', state)          close the waitbar
% The estimate is the mean time of the files done so far (a skipped file
% takes no time, a failed one is no measure) times the files still to come.
switch action
    case 'start'
        n = state;
        state = struct('mode', 'off', 'n', n, 'k', 0, 'counts', [0 0 0], 'work', 0, ...
                       'clock', tic(), 'window', [], 'width', 0);
        enabled = varargin{1};
        if isequal(enabled, false) || n == 0
            return;
        end
        if display_at_hand()
            try
                state.window = waitbar(0, status_text(state), 'Name', 'velkor_upscale_folder');
                state.mode = 'window';
                return;
            catch
                % No window after all: the terminal line instead.
            end
        end
        if isempty(enabled) && ~terminal_output()
            return;
        end
        state.mode = 'line';
        state = show(state, status_text(state), false);
    case 'update'
        entry = varargin{1};
        state.k = state.k + 1;
        slot = find(strcmp(entry.status, {'done', 'skipped', 'failed'}));
        state.counts(slot) = state.counts(slot) + 1;
        if slot == 1
            state.work = state.work + entry.seconds;
        end
        state = show(state, status_text(state), false);
    case 'break'
        if strcmp(state.mode, 'line') && state.width > 0
            fprintf('\n');
            flush();
            state.width = 0;
        end
    case 'finish'
        state = show(state, sprintf('velkor_upscale_folder: %d of %d files in %s: %d done, %d skipped, %d failed', ...
                                    state.k, state.n, duration(toc(state.clock)), state.counts), true);
        velkor_folder_progress('close', state);
    case 'close'
        if strcmp(state.mode, 'window') && ishghandle(state.window)
            delete(state.window);
        end
end
end

function state = show(state, text, last)
switch state.mode
    case 'line'
        % Spaces wipe what is left of a longer line before it.
        fprintf('\r%s%s', text, repmat(' ', 1, state.width - numel(text)));
        state.width = numel(text);
        if last
            fprintf('\n');
            state.width = 0;
        end
        flush();
    case 'window'
        if ishghandle(state.window)        % the user may have closed it
            waitbar(state.k / state.n, state.window, text);
        end
end
end

function text = status_text(state)
text = sprintf('velkor_upscale_folder: %d of %d files, %s so far', state.k, state.n, duration(toc(state.clock)));
if state.counts(1) > 0 && state.k < state.n
    text = sprintf('%s, about %s left', text, duration(state.work / state.counts(1) * (state.n - state.k)));
end
end

function text = duration(seconds)
% m:ss, or h:mm:ss from an hour on.
seconds = round(seconds);
if seconds < 3600
    text = sprintf('%d:%02d', floor(seconds / 60), mod(seconds, 60));
else
    text = sprintf('%d:%02d:%02d', floor(seconds / 3600), mod(floor(seconds / 60), 60), mod(seconds, 60));
end
end

function yes = display_at_hand()
% Whether a waitbar can be shown: the MATLAB desktop; Octave's GUI, or
% Octave with a display and a graphics toolkit that opens windows. Octave
% without a display (octave-cli on a server, in a pipeline) never tries.
if exist('OCTAVE_VERSION', 'builtin')
    yes = isguirunning();
    if ~yes
        screen = ispc() || ismac() || ~isempty(getenv('DISPLAY')) || ~isempty(getenv('WAYLAND_DISPLAY'));
        yes = screen && any(ismember(available_graphics_toolkits(), {'qt', 'fltk'}));
    end
else
    yes = usejava('desktop');
end
end

function yes = terminal_output()
% Whether the host's standard output is a terminal, where a line rewritten
% in place can be read (not a log file or a pipe). Neither host has a
% function for it: on Unix-like systems a shell started by system, with
% its output not taken, has the host's standard output as its own, and
% "test -t 1" says whether that is a terminal. MATLAB's system takes the
% output, and Windows has no such test: there the line is shown.
yes = true;
if ~ispc() && exist('OCTAVE_VERSION', 'builtin')
    yes = system('test -t 1', false) == 0;
end
end

function flush()
if exist('OCTAVE_VERSION', 'builtin')
    fflush(stdout);
end
end
