function results = velkor_demo(outDir)
%VELKOR_DEMO Upscale a sample photograph at x2, x3 and x4 and show the gain.
%   VELKOR_DEMO takes the sample photograph data/sample/honey-bee.png (public
%   domain; it was kept out of training; in the repository and in the
%   installed Octave package), and for each of the scales 2, 3 and 4:
%     - shrinks it by the scale with bicubic imresize (the low-resolution
%       input), and enlarges that back with bicubic imresize and with
%       VELKOR_UPSCALE and the default model;
%     - writes PNG files: the low-resolution input, both enlargements, and a
%       side-by-side crop (original | bicubic | Velkor, each enlarged twice
%       by pixel replication so the detail can be seen);
%     - scores bicubic and Velkor by PSNR and SSIM on luma with the usual
%       protocol (see VELKOR_EVALUATE).
%   It prints the score table and the time of each step.
%
%   The files go to the folder demo_output/ of the current folder (made
%   when missing); VELKOR_DEMO(OUTDIR) writes them to OUTDIR instead.
%   RESULTS = VELKOR_DEMO(...) also returns the scores, one VELKOR_EVALUATE
%   result per scale.
%
%   Run it from a shell with "make demo" at the repository root (the files
%   then go to demo_output/ there).
%
%   See also VELKOR_UPSCALE, VELKOR_EVALUATE, VELKOR_SETUP.

toolboxDir = fileparts(mfilename('fullpath'));
repoDir = fileparts(toolboxDir);
if nargin < 1
    outDir = fullfile(pwd, 'demo_output');
end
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
    imwrite(lr, fullfile(outDir, sprintf('honey-bee_%s_input.png', name)));
    imwrite(bicubic, fullfile(outDir, sprintf('honey-bee_%s_bicubic.png', name)));
    imwrite(ours, fullfile(outDir, sprintf('honey-bee_%s_velkor.png', name)));
    panels = {hr(cropRows, cropCols, :), bicubic(cropRows, cropCols, :), ours(cropRows, cropCols, :)};
    gap = 255 * ones(2 * numel(cropRows), 8, 3, 'uint8');
    twice = @(p) p(kron(1:size(p, 1), [1 1]), kron(1:size(p, 2), [1 1]), :);
    strip = [twice(panels{1}), gap, twice(panels{2}), gap, twice(panels{3})];
    imwrite(strip, fullfile(outDir, sprintf('honey-bee_%s_crop_original_bicubic_velkor.png', name)));
    steps(end + 1, :) = {sprintf('%s: write the PNG files', name), toc(t)}; %#ok<AGROW>

    t = tic;
    results{s == scales} = velkor_evaluate({hr}, s, model, 'quiet', true);
    steps(end + 1, :) = {sprintf('%s: score bicubic and Velkor on luma', name), toc(t)}; %#ok<AGROW>
end

say('\nScores on luma (PSNR in dB, SSIM), honey-bee.png %d x %d:\n', size(hr, 1), size(hr, 2));
say('   scale   bicubic PSNR  SSIM     Velkor PSNR  SSIM      gain\n');
for k = 1:numel(scales)
    r = results{k}(1);
    say('   x%d      %8.2f   %.4f    %8.2f   %.4f   %+6.2f dB\n', scales(k), r.bicubicPsnr, ...
        r.bicubicSsim, r.modelPsnr, r.modelSsim, r.modelPsnr - r.bicubicPsnr);
end
say('\nTime of each step:\n');
for k = 1:size(steps, 1)
    say('   %-58s %8.3f s\n', steps{k, 1}, steps{k, 2});
end
say('\nWrote %d PNG files to %s\n', 4 * numel(scales), outDir);
if nargout == 0
    clear results;
end
end

function velkor_demo_say(varargin)
fprintf(varargin{:});
if exist('OCTAVE_VERSION', 'builtin')
    fflush(stdout);
end
end
