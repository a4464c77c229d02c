function rows = time_shipped_models(names, threads, runs, side)
%TIME_SHIPPED_MODELS Time velkor_upscale of an RGB image with the shipped models, side by side.
%   ROWS = TIME_SHIPPED_MODELS(NAMES, THREADS, RUNS, SIDE) times, at x2, x3
%   and x4, the native job (VelkorUpscaler's upscale, as velkor_upscale runs
%   it) of a smooth random SIDE x SIDE RGB uint8 image (default 500) with
%   the shipped models NAMES (default {'fast', 'default', 'best'}) on each
%   thread count in THREADS (default [1 0]; 0 means all cores). The models
%   of one scale and thread count take turns, RUNS rounds (default 5) after
%   a warm-up, so that a busy machine slows them alike. Prints one line per
%   model with milliseconds per output megapixel (median and range) and the
%   ratio of the default model's median to its median (above 1: faster),
%   and returns them as a struct array. Run from the repository root:
%       octave-cli --no-gui --norc --no-history --quiet --eval \
%         "addpath('models'); time_shipped_models({'fast', 'default', 'best'}, [1 0], 5, 500)"
if nargin < 1 || isempty(names)
    names = {'fast', 'default', 'best'};
end
if nargin < 2
    threads = [1 0];
end
if nargin < 3
    runs = 5;
end
if nargin < 4
    side = 500;
end
root = pwd();
addpath(fullfile(root, 'toolbox'));
velkor_setup;
rng(7, 'twister');
x = uint8(255 * imresize(rand(ceil(side / 4), ceil(side / 4), 3), 4, 'bicubic'));
x = x(1:side, 1:side, :);
megapixels = @(s) side ^ 2 * s ^ 2 / 1e6;
rows = struct('scale', {}, 'name', {}, 'threads', {}, 'median', {}, 'low', {}, 'high', {}, 'ratio', {});
fprintf('| scale | threads | model | ms per output MP, median (range) | default / model |\n|---|---|---|---|---|\n');
for s = 2:4
    for th = threads(:)'
        ups = cell(1, numel(names));
        for k = 1:numel(names)
            if th > 0
                ups{k} = VelkorUpscaler(velkor_load_model(s, names{k}), 'Threads', th);
            else
                ups{k} = VelkorUpscaler(velkor_load_model(s, names{k}));
            end
            ups{k}.upscale(x);                        % warm-up
        end
        t = zeros(numel(names), runs);
        for r = 1:runs
            for k = 1:numel(names)
                c = tic;
                ups{k}.upscale(x);
                t(k, r) = toc(c);
            end
        end
        ms = 1e3 * t / megapixels(s);
        d = find(strcmp(names, 'default'), 1);
        for k = 1:numel(names)
            ratio = NaN;
            if ~isempty(d)
                ratio = median(ms(d, :)) / median(ms(k, :));
            end
            label = sprintf('%d', th);
            if th == 0
                label = sprintf('all (%d)', nproc());
            end
            fprintf('| x%d | %s | %s | %.1f (%.1f-%.1f) | %.2f |\n', s, label, names{k}, median(ms(k, :)), ...
                    min(ms(k, :)), max(ms(k, :)), ratio);
            rows(end + 1) = struct('scale', s, 'name', names{k}, 'threads', th, 'median', median(ms(k, :)), ...
                                   'low', min(ms(k, :)), 'high', max(ms(k, :)), 'ratio', ratio); %#ok<AGROW>
        end
        if exist('OCTAVE_VERSION', 'builtin')
            fflush(stdout);
        end
        cellfun(@delete, ups);
    end
end
end
