% TRAIN_DEFAULT_MODELS Retrain the default models velkor_x2/x3/x4.mat.
%   Run from the repository root (make models does, after fetching the
%   photographs with data/fetch_photographs.sh and building the MEX modules):
%       octave-cli --no-gui --norc --no-history --quiet models/train_default_models.m
%   Trains one model per scale on data/cache/photos/train (a cascade of
%   stages with back-projection), scores it and the model file it replaces
%   against bicubic on the held-out data/cache/photos/val, times both with
%   velkor_upscale's native job on a 1000 x 1000 grey image, saves
%   models/velkor_xN.mat and writes the record models/TRAINING.md (images,
%   licences, options, scores, times).
%   The options per scale below are the ones the committed models were
%   trained with; training is deterministic (fixed seed).

root = pwd();
function m = velkor_means(rows)
% The mean scores of some rows of velkor_evaluate.
m = struct();
for f = {'bicubicPsnr', 'bicubicSsim', 'modelPsnr', 'modelSsim'}
    m.(f{1}) = mean([rows.(f{1})]);
end
end

addpath(fullfile(root, 'toolbox'));
velkor_setup;
trainDir = fullfile(root, 'data', 'cache', 'photos', 'train');
valDir = fullfile(root, 'data', 'cache', 'photos', 'val');
if ~exist(trainDir, 'dir') || ~exist(valDir, 'dir')
    error('velkor:noPhotographs', 'No photographs in data/cache/photos: run data/fetch_photographs.sh first.');
end

% Every default model is a cascade of two stages with two rounds of
% back-projection after each (models/TUNING.md says why).
rounds = struct('iterations', 2, 'step', 1);
common = struct('maxPatches', 3e6, 'prior', 2, 'seed', 1, 'side', 7, 'hashBits', 5, ...
                'anchorsPerBucket', 4, 'stages', 2, 'backProjection', rounds);
cascade = struct('stageOptions', {{struct('backProjection', rounds), ...
                                   struct('hashBits', 3, 'anchorsPerBucket', 16)}});
perScale = {2, cascade; 3, cascade; 4, cascade};

% The validation photographs of the earlier, smaller split (9 of them):
% their scores are given apart so that older records can be compared.
earlier = {'astronaut', 'coffee', 'building', 'squirrel_cls', 'european-honey-bee', ...
           'cincinnati-bridge', 'china', 'mate-LadyBird', 'plasma-EveningGlow'};

record = {};
tables = {};
before = {};
timing = {};
rng(7, 'twister');
probe = uint8(255 * imresize(rand(250, 250), 4, 'bicubic'));   % 1000 x 1000 grey, smooth
for k = 1:size(perScale, 1)
    scale = perScale{k, 1};
    opts = common;
    extra = perScale{k, 2};
    names = fieldnames(extra);
    for f = 1:numel(names)
        opts.(names{f}) = extra.(names{f});
    end
    file = fullfile(root, 'models', sprintf('velkor_x%d.mat', scale));
    previous = [];
    if exist(file, 'file')
        previous = velkor_load_model(file);
        before{k} = velkor_evaluate(valDir, scale, previous, 'quiet', true); %#ok<SAGROW>
    end
    t = tic;
    model = velkor_train(trainDir, scale, opts);
    trainSeconds = toc(t);
    velkor_save_model(file, model);
    fprintf('x%d: trained in %.0f s\n', scale, trainSeconds);

    results = velkor_evaluate(valDir, scale, model);

    % velkor_upscale of the new model and of the one it replaces, in turn,
    % on the same image.
    new = VelkorUpscaler(model);
    new.upscale(probe);                   % warm-up
    old = [];
    if ~isempty(previous)
        old = VelkorUpscaler(previous);
        old.upscale(probe);
    end
    runs = nan(2, 5);
    for r = 1:size(runs, 2)
        t = tic;
        new.upscale(probe);
        runs(1, r) = toc(t);
        if ~isempty(old)
            t = tic;
            old.upscale(probe);
            runs(2, r) = toc(t);
        end
    end
    delete(new);
    delete(old);
    if isfield(model, 'stages')
        stages = model.stages;
    else
        stages = model;
    end
    megapixels = numel(probe) * scale ^ 2 / 1e6;
    timing(end + 1, :) = {scale, median(runs(1, :)) / megapixels, median(runs(2, :)) / megapixels, ...
                          sum([stages.anchorCount])}; %#ok<SAGROW>
    tables{end + 1} = results; %#ok<SAGROW>
    record{end + 1} = struct('scale', scale, 'options', model.provenance.options, ...
                             'patches', model.provenance.patches, 'seconds', trainSeconds, ...
                             'stages', stages, ...
                             'bytes', getfield(dir(file), 'bytes')); %#ok<SAGROW>
end

% The record of how the models were made.
fid = fopen(fullfile(root, 'models', 'TRAINING.md'), 'w');
fprintf(fid, '# Default models: how they were trained\n\n');
fprintf(fid, 'Written by `models/train_default_models.m` (run by `make models`) on %s, GNU Octave %s, %d CPU threads.\n\n', ...
        datestr(now, 'yyyy-mm-dd HH:MM'), version(), nproc());
fprintf(fid, '## Terms of use\n\n');
fprintf(fid, 'The model files `models/velkor_x2.mat`, `velkor_x3.mat` and `velkor_x4.mat` are part of Velkor and come under the same BSD 3-Clause licence as the code (`LICENSE` at the repository root). They hold filters, hash centres and thresholds, anchors and regression tables fitted to the training photographs below: numbers computed from many 7 x 7 patches, not the photographs (an anchor is the normalised sum of the patches it serves or, in a bucket with too few textured patches, one centred and normalised 7 x 7 patch). Each photograph was used under the licence the table gives for it, and its author is credited there. Some of those licences ask for attribution (CC-BY) or for adaptations to be shared alike (CC-BY-SA); we do not take statistics fitted to an image to be an adaptation of it, but whoever needs models with no such question can retrain them on their own photographs (`make models`, `velkor_train`). The sample photograph `data/sample/honey-bee.png` ("European Honey Bee" by John Severns, in the public domain, from Debian''s `palapeli-data`) is described in `data/sample/LICENCE.txt`.\n\n');
fprintf(fid, '## Photographs\n\n');
fprintf(fid, 'Taken from Debian packages by `data/fetch_photographs.sh` (no package is installed) and prepared by `data/prepare_photographs.m`: JPEG photographs are shrunk with antialiased bicubic `imresize` to half size (long side 1600 px or more) or three quarters (otherwise) to weaken their compression artefacts; PNG photographs are used as they are. The list, with the split and the licence of every image, is `data/photographs.tsv`; each licence is stated in the file named in its last column, inside the package.\n\n');
fprintf(fid, '| split | image | package | licence |\n|---|---|---|---|\n');
rows = strsplit(fileread(fullfile(root, 'data', 'photographs.tsv')), char(10));
for r = 1:numel(rows)
    if isempty(strtrim(rows{r})) || rows{r}(1) == '#'
        continue;
    end
    f = strsplit(rows{r}, char(9));
    fprintf(fid, '| %s | %s | %s | %s |\n', f{1}, f{4}, f{2}, f{5});
end
fprintf(fid, '\n## Options\n\n');
fprintf(fid, 'Each model is a cascade: stage 1 refines the bicubic enlargement, stage 2 what stage 1 (and the back-projection after it) gives, each trained with the same targets; "back-projection" is the rounds x step after the stage.\n\n');
fprintf(fid, '| scale | stage | side | stride | margin | hashBits | anchorsPerBucket | anchors | patches | minContrast | minPerAnchor | lambda | prior | iterations | refinements | seed | back-projection | training time | file size |\n');
fprintf(fid, '|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n');
for k = 1:numel(record)
    o = record{k}.options;
    st = record{k}.stages;
    for j = 1:numel(st)
        bp = struct('iterations', 0, 'step', 1);
        if isfield(st, 'backProjection')
            bp = st(j).backProjection;
        end
        so = o;
        if j <= numel(o.stageOptions) && ~isempty(o.stageOptions{j})
            given = fieldnames(o.stageOptions{j});
            for f = 1:numel(given)
                so.(given{f}) = o.stageOptions{j}.(given{f});
            end
        end
        fprintf(fid, '| x%d | %d | %d | %d | %d | %d | %d | %d | %d | %g | %d | %g | %g | %d | %d | %d | %d x %g | %.0f s | %.2f MB |\n', ...
                record{k}.scale, j, st(j).side, st(j).stride, st(j).margin, st(j).hashBits, so.anchorsPerBucket, ...
                st(j).anchorCount, record{k}.patches(j), so.minContrast, so.minPerAnchor, so.lambda, so.prior, ...
                so.iterations, so.refinements, o.seed, bp.iterations, bp.step, record{k}.seconds, record{k}.bytes / 1e6);
    end
end
fprintf(fid, '\nFilter bank: `velkor_default_filters(side)`. Training time and file size are of the whole cascade.\n');
fprintf(fid, '\n## Validation scores\n\n');
fprintf(fid, 'Luma PSNR (dB) and SSIM by `velkor_evaluate` on the validation split, which no model saw in training (%d photographs); "before" is the model file this run replaced. Then the same on the %d photographs of the earlier validation split, a part of the present one:\n\n', ...
        numel(tables{1}) - 1, numel(earlier));
for part = 1:2
    fprintf(fid, '| scale | bicubic PSNR | bicubic SSIM | before PSNR | before SSIM | Velkor PSNR | Velkor SSIM | gain over bicubic | gain over before |\n|---|---|---|---|---|---|---|---|---|\n');
    for k = 1:numel(tables)
        rows = 1:numel(tables{k}) - 1;
        if part == 2
            rows = rows(ismember(regexprep({tables{k}(rows).name}, '\.png$', ''), earlier));
        end
        m = velkor_means(tables{k}(rows));
        if numel(before) >= k && ~isempty(before{k})
            b = velkor_means(before{k}(rows));
        else
            b = struct('modelPsnr', NaN, 'modelSsim', NaN);
        end
        fprintf(fid, '| x%d | %.2f | %.4f | %.2f | %.4f | %.2f | %.4f | %+.2f dB | %+.3f dB |\n', record{k}.scale, ...
                m.bicubicPsnr, m.bicubicSsim, b.modelPsnr, b.modelSsim, m.modelPsnr, m.modelSsim, ...
                m.modelPsnr - m.bicubicPsnr, m.modelPsnr - b.modelPsnr);
    end
    if part == 1
        fprintf(fid, '\nThe earlier validation split:\n\n');
    end
end
for k = 1:numel(tables)
    fprintf(fid, '\nx%d, per image:\n\n', record{k}.scale);
    fprintf(fid, '| image | size | bicubic PSNR | bicubic SSIM | Velkor PSNR | Velkor SSIM |\n|---|---|---|---|---|---|\n');
    for r = 1:numel(tables{k}) - 1
        t = tables{k}(r);
        fprintf(fid, '| %s | %dx%d | %.2f | %.4f | %.2f | %.4f |\n', t.name, t.rows, t.cols, ...
                t.bicubicPsnr, t.bicubicSsim, t.modelPsnr, t.modelSsim);
    end
end
fprintf(fid, '\n## Speed\n\n');
fprintf(fid, 'Median of 5 runs of `VelkorUpscaler.upscale` (as `velkor_upscale`) of a 1000 x 1000 grey uint8 image, in milliseconds per output megapixel, %d threads, the new model and the one it replaced taking turns:\n\n', nproc());
fprintf(fid, '| model | anchors (all stages) | new | before | ratio |\n|---|---|---|---|---|\n');
for k = 1:size(timing, 1)
    fprintf(fid, '| velkor_x%d.mat | %d | %.1f ms | %.1f ms | %.2f |\n', timing{k, 1}, timing{k, 4}, ...
            1e3 * timing{k, 2}, 1e3 * timing{k, 3}, timing{k, 2} / timing{k, 3});
end
fclose(fid);
fprintf('Wrote models/velkor_x2.mat, velkor_x3.mat, velkor_x4.mat and models/TRAINING.md\n');
