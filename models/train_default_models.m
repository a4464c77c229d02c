% TRAIN_DEFAULT_MODELS Retrain the default models velkor_x2/x3/x4.mat.
%   Run from the repository root (make models does, after fetching the
%   photographs with data/fetch_photographs.sh and building the MEX modules):
%       octave-cli --no-gui --norc --no-history --quiet models/train_default_models.m
%   Trains one model per scale on data/cache/photos/train, scores it against
%   bicubic on the held-out data/cache/photos/val, times the upscaling pass
%   on a 1-megapixel grey image, saves models/velkor_xN.mat and writes the
%   record models/TRAINING.md (images, licences, options, scores, times).
%   The options per scale below are the ones the committed models were
%   trained with; training is deterministic (fixed seed).

root = pwd();
addpath(fullfile(root, 'toolbox'));
velkor_setup;
trainDir = fullfile(root, 'data', 'cache', 'photos', 'train');
valDir = fullfile(root, 'data', 'cache', 'photos', 'val');
if ~exist(trainDir, 'dir') || ~exist(valDir, 'dir')
    error('velkor:noPhotographs', 'No photographs in data/cache/photos: run data/fetch_photographs.sh first.');
end

common = struct('maxPatches', 3e6, 'prior', 2, 'seed', 1);
perScale = { ...
    2, struct('side', 7, 'hashBits', 5, 'anchorsPerBucket', 4); ...
    3, struct('side', 7, 'hashBits', 5, 'anchorsPerBucket', 4); ...
    4, struct('side', 7, 'hashBits', 5, 'anchorsPerBucket', 4)};

record = {};
tables = {};
timing = {};
rng(7, 'twister');
probe = single(rand(1000, 1000));   % 1-megapixel grey image, already enlarged
for k = 1:size(perScale, 1)
    scale = perScale{k, 1};
    opts = common;
    extra = perScale{k, 2};
    names = fieldnames(extra);
    for f = 1:numel(names)
        opts.(names{f}) = extra.(names{f});
    end
    t = tic;
    model = velkor_train(trainDir, scale, opts);
    trainSeconds = toc(t);
    velkor_save_model(fullfile(root, 'models', sprintf('velkor_x%d.mat', scale)), model);
    fprintf('x%d: trained in %.0f s\n', scale, trainSeconds);

    results = velkor_evaluate(valDir, scale, model);

    upscaler = VelkorSuperRes(model);
    upscaler.upscaleImagePar(probe);          % warm-up
    runs = zeros(1, 5);
    for r = 1:numel(runs)
        t = tic;
        upscaler.upscaleImagePar(probe);
        runs(r) = toc(t);
    end
    delete(upscaler);
    timing(end + 1, :) = {scale, median(runs), model.anchorCount}; %#ok<SAGROW>
    tables{end + 1} = results; %#ok<SAGROW>
    record{end + 1} = struct('scale', scale, 'options', model.provenance.options, ...
                             'patches', model.provenance.patches, 'seconds', trainSeconds, ...
                             'bytes', getfield(dir(fullfile(root, 'models', sprintf('velkor_x%d.mat', scale))), 'bytes')); %#ok<SAGROW>
end

% The record of how the models were made.
fid = fopen(fullfile(root, 'models', 'TRAINING.md'), 'w');
fprintf(fid, '# Default models: how they were trained\n\n');
fprintf(fid, 'Written by `models/train_default_models.m` (run by `make models`) on %s, GNU Octave %s, %d CPU threads.\n\n', ...
        datestr(now, 'yyyy-mm-dd HH:MM'), version(), nproc());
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
fprintf(fid, '| scale | side | stride | margin | hashBits | anchorsPerBucket | anchors | maxPatches | minContrast | minPerAnchor | lambda | prior | iterations | seed | training time | file size |\n');
fprintf(fid, '|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n');
for k = 1:numel(record)
    o = record{k}.options;
    fprintf(fid, '| x%d | %d | %d | %d | %d | %d | %d | %d | %g | %d | %g | %g | %d | %d | %.0f s | %.2f MB |\n', ...
            record{k}.scale, o.side, o.stride, o.margin, o.hashBits, o.anchorsPerBucket, timing{k, 3}, ...
            record{k}.patches, o.minContrast, o.minPerAnchor, o.lambda, o.prior, o.iterations, o.seed, ...
            record{k}.seconds, record{k}.bytes / 1e6);
end
fprintf(fid, '\nFilter bank: `velkor_default_filters(side)`.\n');
fprintf(fid, '\n## Validation scores\n\n');
fprintf(fid, 'Luma PSNR (dB) and SSIM by `velkor_evaluate` on the validation split, which no model saw in training:\n\n');
fprintf(fid, '| scale | bicubic PSNR | bicubic SSIM | Velkor PSNR | Velkor SSIM | gain |\n|---|---|---|---|---|---|\n');
for k = 1:numel(tables)
    m = tables{k}(end);
    fprintf(fid, '| x%d | %.2f | %.4f | %.2f | %.4f | %+.2f dB |\n', record{k}.scale, m.bicubicPsnr, ...
            m.bicubicSsim, m.modelPsnr, m.modelSsim, m.modelPsnr - m.bicubicPsnr);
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
fprintf(fid, 'Median of 5 runs of `upscaleImagePar` on a 1000 x 1000 single image (1 megapixel, grey, already enlarged), %d threads:\n\n', nproc());
fprintf(fid, '| model | anchors | seconds |\n|---|---|---|\n');
for k = 1:size(timing, 1)
    fprintf(fid, '| velkor_x%d.mat | %d | %.3f |\n', timing{k, 1}, timing{k, 3}, timing{k, 2});
end
fclose(fid);
fprintf('Wrote models/velkor_x2.mat, velkor_x3.mat, velkor_x4.mat and models/TRAINING.md\n');
