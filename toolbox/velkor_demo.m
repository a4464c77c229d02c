function results = velkor_demo(varargin)
%VELKOR_DEMO Upscale a sample photograph at x2, x3 and x4 and show the gain.
%   VELKOR_DEMO takes the sample photograph data/sample/honey-bee.png (public
%   domain; it was kept out of training; in the repository and in the
%   installed Octave package), and for each of the scales 2, 3 and 4:
%     - shrinks it by the scale with bicubic imresize (the low-resolution
%       input), and enlarges that back with bicubic imresize and with
%       VELKOR_UPSCALE and the default model;
%     - scores bicubic and Velkor by PSNR and SSIM on luma with the usual
%       protocol (see VELKOR_EVALUATE), on the whole photograph;
%     - writes PNG files: the low-resolution input, both enlargements, and a
%       side-by-side crop (original | bicubic | Velkor, each enlarged twice
%       by pixel replication so the detail can be seen), each panel under
%       a white bar that names it: "original", "bicubic xS: P dB" and
%       "Velkor xS: P dB (+G)", with the photograph's luma PSNR P and the
%       gain G over bicubic, in dB.
%   It prints the score table, with the gain, and the time of each step.
%
%   Where a display is available, it also shows the three side-by-side
%   crops in one figure, above a bar chart of the gain per scale (Velkor
%   minus bicubic, dB of luma PSNR). A display is taken to be available in
%   Octave's GUI; in octave-cli when Octave has a graphics toolkit and, on
%   Linux and other Unix systems but macOS, the environment names one
%   (DISPLAY or WAYLAND_DISPLAY); in MATLAB on the desktop. Otherwise, as
%   in "make demo" on a machine without one, it only writes the files and
%   opens no figure.
%
%   The files go to the folder demo_output/ of the current folder (made
%   when missing); VELKOR_DEMO(OUTDIR) writes them to OUTDIR instead.
%   VELKOR_DEMO(..., 'Show', false) never opens a figure; 'Show', true
%   opens it whether or not a display was found (in Octave, refused with
%   'velkor:noDisplay' before any work when Octave has no graphics
%   toolkit). Other options or values are refused with 'velkor:badOption'.
%   RESULTS = VELKOR_DEMO(...) also returns the scores, one VELKOR_EVALUATE
%   result per scale.
%
%   Run it from a shell with "make demo" at the repository root (the files
%   then go to demo_output/ there).
%
%   See also VELKOR_UPSCALE, VELKOR_EVALUATE, VELKOR_SETUP.

[outDir, show] = velkor_demo_options(varargin);
toolboxDir = fileparts(mfilename('fullpath'));
repoDir = fileparts(toolboxDir);
scales = [2 3 4];
steps = cell(0, 2);
say = @(varargin) velkor_demo_say(varargin{:});

t = tic;
velkor_setup;
steps(end + 1, :) = {'setup (path, image package, MEX modules)', toc(t)};

t = tic;
% The installed package keeps the photograph beside the toolbox's files,
% the repository beside toolbox/.
samplePath = fullfile(toolboxDir, 'data', 'sample', 'honey-bee.png');
if ~exist(samplePath, 'file')
    samplePath = fullfile(repoDir, 'data', 'sample', 'honey-bee.png');
end
velkor_require_image_package('velkor_demo');
hr = imread(samplePath);
if ~exist(outDir, 'dir')
    mkdir(outDir);
end
steps(end + 1, :) = {'read the sample photograph', toc(t)};
say('Velkor demo: %s, %d x %d RGB; results in %s\n', samplePath, size(hr, 1), size(hr, 2), outDir);

% The crop of the side-by-side picture: the bee's head and the flower's
% centre, in original-resolution pixels.
cropRows = 61:220;
cropCols = 201:400;

results = cell(1, numel(scales));
strips = cell(1, numel(scales));
for s = scales
    name = sprintf('x%d', s);
    t = tic;
    model = velkor_load_model(s);
    stages = velkor_stages(model);
    anchors = sum(cellfun(@(m) double(m.anchorCount), stages));
    steps(end + 1, :) = {sprintf('%s: load the default model (%d stage(s), %d anchors)', name, numel(stages), ...
                                 anchors), toc(t)}; %#ok<AGROW>

    t = tic;
    lr = imresize(hr, 1 / s, 'bicubic');
    bicubic = imresize(lr, s, 'bicubic');
    steps(end + 1, :) = {sprintf('%s: shrink, then bicubic enlargement', name), toc(t)}; %#ok<AGROW>

    t = tic;
    ours = velkor_upscale(lr, model);
    steps(end + 1, :) = {sprintf('%s: velkor_upscale %dx%d -> %dx%d RGB', name, size(lr, 1), size(lr, 2), ...
                                 size(ours, 1), size(ours, 2)), toc(t)}; %#ok<AGROW>

    t = tic;
    results{s == scales} = velkor_evaluate({hr}, s, model, 'quiet', true);
    steps(end + 1, :) = {sprintf('%s: score bicubic and Velkor on luma', name), toc(t)}; %#ok<AGROW>

    t = tic;
    imwrite(lr, fullfile(outDir, sprintf('honey-bee_%s_input.png', name)));
    imwrite(bicubic, fullfile(outDir, sprintf('honey-bee_%s_bicubic.png', name)));
    imwrite(ours, fullfile(outDir, sprintf('honey-bee_%s_velkor.png', name)));
    r = results{s == scales}(1);
    labels = {'original', sprintf('bicubic %s: %.2f dB', name, r.bicubicPsnr), ...
              sprintf('Velkor %s: %.2f dB (%+.2f)', name, r.modelPsnr, r.modelPsnr - r.bicubicPsnr)};
    panels = {hr(cropRows, cropCols, :), bicubic(cropRows, cropCols, :), ours(cropRows, cropCols, :)};
    twice = @(p) p(kron(1:size(p, 1), [1 1]), kron(1:size(p, 2), [1 1]), :);
    for k = 1:numel(panels)
        panel = twice(panels{k});
        panels{k} = [velkor_demo_label(labels{k}, size(panel, 2), 2); panel];
    end
    gap = 255 * ones(size(panels{1}, 1), 8, 3, 'uint8');
    strip = [panels{1}, gap, panels{2}, gap, panels{3}];
    strips{s == scales} = strip;
    imwrite(strip, fullfile(outDir, sprintf('honey-bee_%s_crop_original_bicubic_velkor.png', name)));
    steps(end + 1, :) = {sprintf('%s: write the PNG files', name), toc(t)}; %#ok<AGROW>
end

say('\nScores on luma (PSNR in dB, SSIM), honey-bee.png %d x %d:\n', size(hr, 1), size(hr, 2));
say('   scale   bicubic PSNR  SSIM     Velkor PSNR  SSIM      gain PSNR   SSIM\n');
for k = 1:numel(scales)
    r = results{k}(1);
    say('   x%d      %8.2f   %.4f    %8.2f   %.4f   %+6.2f dB  %+.4f\n', scales(k), r.bicubicPsnr, ...
        r.bicubicSsim, r.modelPsnr, r.modelSsim, r.modelPsnr - r.bicubicPsnr, r.modelSsim - r.bicubicSsim);
end
say('\nTime of each step:\n');
for k = 1:size(steps, 1)
    say('   %-58s %8.3f s\n', steps{k, 1}, steps{k, 2});
end
say('\nWrote %d PNG files to %s\n', 4 * numel(scales), outDir);
if show
    velkor_demo_show(strips, scales, results);
    say('Showed the side-by-side crops and the gain per scale in a figure\n');
else
    say('No figure shown (no display found, or ''Show'' false); the pictures are the files above\n');
end
if nargout == 0
    clear results;
end
end

function [outDir, show] = velkor_demo_options(args)
% The output folder (given first when the number of arguments is odd) and
% whether to show the figure: the 'Show' option, or whether a display was
% found.
outDir = fullfile(pwd, 'demo_output');
if mod(numel(args), 2) == 1
    outDir = args{1};
    args = args(2:end);
    if ~ischar(outDir) || isempty(outDir) || size(outDir, 1) ~= 1
        error('velkor:badOption', 'velkor_demo: OUTDIR must be the name of a folder, a non-empty character row.');
    end
end
show = [];
for k = 1:2:numel(args)
    name = args{k};
    if ~ischar(name) || ~strcmpi(name, 'Show')
        if ischar(name)
            shown = name;
        else
            shown = class(name);
        end
        error('velkor:badOption', 'velkor_demo: unknown option "%s"; the only option is "Show".', shown);
    end
    v = args{k + 1};
    if ~(islogical(v) || isnumeric(v)) || ~isscalar(v) || ~isreal(v) || ~(v == 0 || v == 1)
        error('velkor:badOption', 'velkor_demo: option "Show" must be true or false.');
    end
    show = logical(full(v));
end
if isempty(show)
    show = velkor_demo_display();
elseif show && exist('OCTAVE_VERSION', 'builtin') && isempty(available_graphics_toolkits())
    error('velkor:noDisplay', 'velkor_demo: option "Show" is true, but Octave has no graphics toolkit to draw figures with.');
end
end

function shown = velkor_demo_display()
% Whether figures can be shown: Octave's GUI; octave-cli with a graphics
% toolkit and, on Unix systems but macOS, a display named by the
% environment (Windows and macOS sessions have a desktop); MATLAB's
% desktop.
if exist('OCTAVE_VERSION', 'builtin')
    if isguirunning()
        shown = true;
    elseif isempty(available_graphics_toolkits())
        shown = false;
    elseif ispc() || ismac()
        shown = true;
    else
        shown = ~isempty(getenv('DISPLAY')) || ~isempty(getenv('WAYLAND_DISPLAY'));
    end
else
    shown = usejava('desktop');
end
end

function velkor_demo_show(strips, scales, results)
% One figure: the side-by-side crops of every scale, one above the other,
% and a bar chart of the gain over bicubic per scale.
n = numel(scales);
gains = cellfun(@(r) r(1).modelPsnr - r(1).bicubicPsnr, results);
figure('name', 'Velkor demo: honey-bee.png', 'numbertitle', 'off');
for k = 1:n
    subplot(n + 1, 1, k);
    image(strips{k});
    axis image off;
    title(sprintf('x%d: crop, pixels doubled', scales(k)));
end
subplot(n + 1, 1, n + 1);
bar(1:n, gains);
set(gca, 'xtick', 1:n, 'xticklabel', arrayfun(@(s) sprintf('x%d', s), scales, 'UniformOutput', false));
ylabel('gain (dB)');
title('Velkor minus bicubic, luma PSNR of the whole photograph');
for k = 1:n
    text(k, gains(k), sprintf('%+.2f dB', gains(k)), 'horizontalalignment', 'center', ...
         'verticalalignment', 'bottom');
end
drawnow;
end

function velkor_demo_say(varargin)
fprintf(varargin{:});
if exist('OCTAVE_VERSION', 'builtin')
    fflush(stdout);
end
end
