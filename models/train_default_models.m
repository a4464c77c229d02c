% TRAIN_DEFAULT_MODELS Retrain the shipped models 'fast', 'default' and 'best'.
%   Run from the repository root (make models does, after fetching the
%   photographs with data/fetch_photographs.sh and building the MEX modules):
%       octave-cli --no-gui --norc --no-history --quiet models/train_default_models.m
%   Trains the nine shipped models, one per name and scale, on
%   data/cache/photos/train with the recipes of models/shipped_recipes.m,
%   saves them as models/velkor_xN.mat ('default'), velkor_xN_fast.mat and
%   velkor_xN_best.mat, each with its recipe and training time in its
%   provenance, then scores all nine against bicubic on the held-out
%   data/cache/photos/val, times velkor_upscale of an RGB image with them
%   (models/time_shipped_models.m, on one thread and on all) and writes the
%   record models/TRAINING.md (images, licences, options, scores, sizes,
%   times). Training is deterministic (fixed seed).
%   The environment variable VELKOR_TRAIN_MODELS limits what is trained to
%   a list of names or name:scale words, as in "fast best:4"; "none" trains
%   nothing and only writes the record from the files there are. With
%   VELKOR_RECORD=0 no record is written (for several trainings side by
%   side).
%   Most of a training's time is spent in one Octave thread, so the models
%   are trained by VELKOR_TRAIN_JOBS copies of this script side by side
%   (default 2 where there is a POSIX shell, else 1; each copy is given a
%   share of the models by their cost; 1 trains them one after another in
%   this process). Two 'best' trainings side by side need about 18 GB at
%   their peak: give 1 on a machine with less. Each copy's models are the
%   ones it would train alone, bit for bit.

root = pwd();
function m = velkor_means(rows)
% The mean scores of some rows of velkor_evaluate.
m = struct();
for f = {'bicubicPsnr', 'bicubicSsim', 'modelPsnr', 'modelSsim'}
    m.(f{1}) = mean([rows.(f{1})]);
end
end

function text = velkor_words(words)
% WORDS as a list for a sentence: "a", "a and b", "a, b and c".
if numel(words) == 1
    text = words{1};
else
    text = [strjoin(words(1:end - 1), ', '), ' and ', words{end}];
end
end

function yes = velkor_selected(words, name, scale)
% Whether the recipe NAME at SCALE is among the words of VELKOR_TRAIN_MODELS.
yes = isempty(words) || any(strcmpi(words, name)) || any(strcmpi(words, sprintf('%s:%d', name, scale)));
end

function lists = velkor_shares(recipes, jobs)
% The name:scale words of RECIPES in JOBS lists of about equal training
% cost (stages times patches, twice that with shrunk copies), the costliest
% first, each to the list with the least so far.
cost = zeros(1, numel(recipes));
for k = 1:numel(recipes)
    o = recipes(k).options;
    cost(k) = o.stages * o.maxPatches * (1 + ~isempty(recipes(k).shrink));
end
[~, order] = sort(cost, 'descend');
lists = repmat({{}}, 1, jobs);
sums = zeros(1, jobs);
for k = order
    [~, j] = min(sums);
    lists{j}{end + 1} = sprintf('%s:%d', recipes(k).name, recipes(k).scale);
    sums(j) = sums(j) + cost(k);
end
lists = lists(~cellfun(@isempty, lists));
end

function velkor_train_side_by_side(root, lists)
% Runs one copy of this script per list of LISTS (name:scale words) at
% once, each training its models and writing no record, and waits for all.
octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
script = fullfile(root, 'models', 'train_default_models.m');
parts = cell(1, numel(lists));
for j = 1:numel(lists)
    parts{j} = sprintf(['(cd "%s" && VELKOR_TRAIN_MODELS="%s" VELKOR_TRAIN_JOBS=1 VELKOR_RECORD=0 "%s" ' ...
                        '--no-gui --norc --no-history --quiet "%s") & p%d=$!; '], ...
                       root, strjoin(lists{j}, ' '), octave, script, j);
    fprintf('training side by side, copy %d: %s\n', j, strjoin(lists{j}, ' '));
end
waits = sprintf('wait $p%d || s=1; ', 1:numel(lists));
status = system(['s=0; ', [parts{:}], waits, 'exit $s']);
if status ~= 0
    error('velkor:trainFailed', 'train_default_models: a training run side by side failed (see its output above).');
end
end

addpath(fullfile(root, 'toolbox'));
addpath(fullfile(root, 'models'));
velkor_setup;
trainDir = fullfile(root, 'data', 'cache', 'photos', 'train');
valDir = fullfile(root, 'data', 'cache', 'photos', 'val');
if ~exist(trainDir, 'dir') || ~exist(valDir, 'dir')
    error('velkor:noPhotographs', 'No photographs in data/cache/photos: run data/fetch_photographs.sh first.');
end
words = strsplit(strtrim(getenv('VELKOR_TRAIN_MODELS')));
words = words(~cellfun(@isempty, words));
recipes = shipped_recipes();
clock0 = tic;
chosen = recipes(arrayfun(@(r) velkor_selected(words, r.name, r.scale), recipes));
jobs = str2double(getenv('VELKOR_TRAIN_JOBS'));
if isempty(getenv('VELKOR_TRAIN_JOBS'))
    jobs = 1 + isunix();          % the copies are started by a POSIX shell
elseif ~(isfinite(jobs) && jobs >= 1 && jobs == round(jobs))
    error('velkor:badOption', 'train_default_models: VELKOR_TRAIN_JOBS must be a whole number of at least 1.');
end
sideBySide = jobs > 1 && numel(chosen) > 1;
copies = 1;
if sideBySide
    shares = velkor_shares(chosen, jobs);
    copies = numel(shares);
    velkor_train_side_by_side(root, shares);
else
    for k = 1:numel(chosen)
        r = chosen(k);
        file = fullfile(root, 'models', r.file);
        t = tic;
        model = velkor_train(training_photographs(trainDir, r.shrink), r.scale, r.options);
        seconds = toc(t);
        % Name the shrunk copies after their photographs.
        list = dir(fullfile(trainDir, '*.png'));
        files = sort({list.name});
        images = files;
        for f = r.shrink(:)'
            images = [images, cellfun(@(n) sprintf('%s shrunk to %g', n, f), files, 'UniformOutput', false)]; %#ok<AGROW>
        end
        model.provenance.images = images;
        model.provenance.recipe = r.recipe;
        model.provenance.shrink = r.shrink;
        model.provenance.trainingSeconds = seconds;
        velkor_save_model(file, model);
        fprintf('%s x%d: trained in %.0f s, saved %s\n', r.name, r.scale, seconds, r.file);
    end
end
trained = arrayfun(@(r) sprintf('%s x%d', r.name, r.scale), chosen, 'UniformOutput', false);
if strcmp(getenv('VELKOR_RECORD'), '0')
    return;
end

% Every shipped model on the validation photographs, and its file.
tables = cell(1, numel(recipes));
record = cell(1, numel(recipes));
for k = 1:numel(recipes)
    r = recipes(k);
    file = fullfile(root, 'models', r.file);
    model = velkor_load_model(file);
    tables{k} = velkor_evaluate(valDir, r.scale, model, 'quiet', true);
    fprintf('%s x%d: %.3f dB on the validation photographs\n', r.name, r.scale, tables{k}(end).modelPsnr);
    if isfield(model, 'stages')
        stages = model.stages;
    else
        stages = model;
    end
    seconds = NaN;
    if isfield(model.provenance, 'trainingSeconds')
        seconds = model.provenance.trainingSeconds;
    end
    record{k} = struct('options', model.provenance.options, 'patches', model.provenance.patches, ...
                       'seconds', seconds, 'stages', stages, 'bytes', getfield(dir(file), 'bytes'));
end
timing = time_shipped_models({'fast', 'default', 'best'}, [1 0], 5, 500);

% The validation photographs of the earlier, smaller split (9 of them):
% their scores are given apart so that older records can be compared.
earlier = {'astronaut', 'coffee', 'building', 'squirrel_cls', 'european-honey-bee', ...
           'cincinnati-bridge', 'china', 'mate-LadyBird', 'plasma-EveningGlow'};
% The single-stage models' scores on the 22 validation photographs
% (models/TUNING.md), for comparison.
singleStage = [38.209, 34.687, 32.883];

% The record of how the models were made.
fid = fopen(fullfile(root, 'models', 'TRAINING.md'), 'w');
fprintf(fid, '# Shipped models: how they were trained\n\n');
if isempty(trained)
    what = 'This run trained no model: it scored and timed the model files there were';
else
    what = sprintf('This run trained %s', velkor_words(trained));
    if copies > 1
        what = sprintf('%s, %d at a time (VELKOR_TRAIN_JOBS)', what, copies);
    end
end
fprintf(fid, 'Written by `models/train_default_models.m` (run by `make models`) on %s, GNU Octave %s, %d CPU threads. %s, in %.0f s in all, scoring and timing included; the training time of each model is the one its file''s provenance records (`provenance.trainingSeconds`).\n\n', ...
        datestr(now, 'yyyy-mm-dd HH:MM'), version(), nproc(), what, toc(clock0));
fprintf(fid, 'Three models per scale, chosen by name (`velkor_upscale(img, s, ''Model'', name)`, `velkor_load_model(s, name)`): ''fast'', ''default'' (the models used without the option) and ''best''. Their recipes are in `models/shipped_recipes.m`; each file''s provenance names its recipe (`provenance.recipe`).\n\n');
fprintf(fid, '## Terms of use\n\n');
fprintf(fid, 'The model files `models/velkor_x2.mat`, `velkor_x3.mat` and `velkor_x4.mat` (''default''), `velkor_xN_fast.mat` and `velkor_xN_best.mat` are part of Velkor and come under the same BSD 3-Clause licence as the code (`LICENSE` at the repository root). They hold filters, hash centres and thresholds, anchors and regression tables fitted to the training photographs below: numbers computed from many patches, not the photographs (an anchor is the normalised sum of the patches it serves or, in a bucket with too few textured patches, one centred and normalised patch); the ''best'' models are also fitted to copies of the training photographs shrunk with bicubic `imresize`. Each photograph was used under the licence the table gives for it, and its author is credited there. Some of those licences ask for attribution (CC-BY) or for adaptations to be shared alike (CC-BY-SA); we do not take statistics fitted to an image to be an adaptation of it, but whoever needs models with no such question can retrain them on their own photographs (`make models`, `velkor_train`). The sample photograph `data/sample/honey-bee.png` ("European Honey Bee" by John Severns, in the public domain, from Debian''s `palapeli-data`) is described in `data/sample/LICENCE.txt`.\n\n');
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
fprintf(fid, 'Each model is a cascade: stage 1 refines the bicubic enlargement, stage k what stages 1..k-1 (and the back-projection after each) give, each trained with the same targets; "back-projection" is the rounds x step after the stage; "shrunk copies" the factors of the copies of the training photographs added to them.\n\n');
fprintf(fid, '| model | scale | stage | side | stride | hashBits | anchorsPerBucket | anchors | patches | minContrast | minPerAnchor | lambda | prior | iterations | refinements | seed | back-projection | shrunk copies | training time | file size |\n');
fprintf(fid, '|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n');
for k = 1:numel(record)
    o = record{k}.options;
    st = record{k}.stages;
    shrink = 'none';
    if ~isempty(recipes(k).shrink)
        shrink = strjoin(arrayfun(@(f) sprintf('%g', f), recipes(k).shrink, 'UniformOutput', false), ', ');
    end
    for j = 1:numel(st)
        bp = struct('iterations', 0, 'step', 1);
        if isfield(st, 'backProjection') && ~isempty(st(j).backProjection)
            bp = st(j).backProjection;
        end
        so = o;
        if j <= numel(o.stageOptions) && ~isempty(o.stageOptions{j})
            given = fieldnames(o.stageOptions{j});
            for f = 1:numel(given)
                so.(given{f}) = o.stageOptions{j}.(given{f});
            end
        end
        fprintf(fid, '| %s | x%d | %d | %d | %d | %d | %d | %d | %d | %g | %d | %g | %g | %d | %d | %d | %d x %g | %s | %.0f s | %.2f MB |\n', ...
                recipes(k).name, recipes(k).scale, j, st(j).side, st(j).stride, st(j).hashBits, so.anchorsPerBucket, ...
                st(j).anchorCount, record{k}.patches(j), so.minContrast, so.minPerAnchor, so.lambda, so.prior, ...
                so.iterations, so.refinements, o.seed, bp.iterations, bp.step, shrink, record{k}.seconds, ...
                record{k}.bytes / 1e6);
    end
end
fprintf(fid, '\nFilter bank: `velkor_default_filters(side)`. Training time (of this machine, which other work may have shared) and file size are of the whole cascade.\n');
fprintf(fid, '\n## Validation scores\n\n');
fprintf(fid, 'Luma PSNR (dB) and SSIM by `velkor_evaluate` on the validation split, which no model saw in training (%d photographs); "single stage" is the single-stage model that was the default before the cascades (%.2f / %.2f / %.2f dB at x2 / x3 / x4). Then the same on the %d photographs of the earlier validation split, a part of the present one:\n\n', ...
        numel(tables{1}) - 1, singleStage, numel(earlier));
d = find(strcmp({recipes.name}, 'default'));
for part = 1:2
    fprintf(fid, '| model | scale | bicubic PSNR | bicubic SSIM | Velkor PSNR | Velkor SSIM | gain over bicubic | over default | over single stage | file size |\n|---|---|---|---|---|---|---|---|---|---|\n');
    for k = 1:numel(tables)
        rows = 1:numel(tables{k}) - 1;
        if part == 2
            rows = rows(ismember(regexprep({tables{k}(rows).name}, '\.png$', ''), earlier));
        end
        m = velkor_means(tables{k}(rows));
        b = velkor_means(tables{d([recipes(d).scale] == recipes(k).scale)}(rows));
        overSingle = '';
        if part == 1
            overSingle = sprintf('%+.3f dB', m.modelPsnr - singleStage(recipes(k).scale - 1));
        end
        fprintf(fid, '| %s | x%d | %.2f | %.4f | %.3f | %.4f | %+.2f dB | %+.3f dB | %s | %.2f MB |\n', ...
                recipes(k).name, recipes(k).scale, m.bicubicPsnr, m.bicubicSsim, m.modelPsnr, m.modelSsim, ...
                m.modelPsnr - m.bicubicPsnr, m.modelPsnr - b.modelPsnr, overSingle, record{k}.bytes / 1e6);
    end
    if part == 1
        fprintf(fid, '\nThe earlier validation split:\n\n');
    end
end
for s = 2:4
    ks = find([recipes.scale] == s);
    fprintf(fid, '\nx%d, per image (PSNR / SSIM):\n\n', s);
    fprintf(fid, '| image | size | bicubic |%s\n|---|---|---|%s\n', sprintf(' %s |', recipes(ks).name), ...
            repmat('---|', 1, numel(ks)));
    for r = 1:numel(tables{ks(1)}) - 1
        t = tables{ks(1)}(r);
        fprintf(fid, '| %s | %dx%d | %.2f / %.4f |', t.name, t.rows, t.cols, t.bicubicPsnr, t.bicubicSsim);
        for k = ks
            fprintf(fid, ' %.2f / %.4f |', tables{k}(r).modelPsnr, tables{k}(r).modelSsim);
        end
        fprintf(fid, '\n');
    end
end
fprintf(fid, '\n## Speed\n\n');
fprintf(fid, '`models/time_shipped_models.m`: `VelkorUpscaler.upscale` (as `velkor_upscale`) of a 500 x 500 RGB uint8 image, in milliseconds per output megapixel, median and range of 5 runs after a warm-up, the three models of a scale taking turns, on one thread and on all %d; "default / model" above 1 is faster than the default model:\n\n', nproc());
fprintf(fid, '| scale | threads | model | ms per output MP, median (range) | default / model |\n|---|---|---|---|---|\n');
for k = 1:numel(timing)
    t = timing(k);
    label = sprintf('%d', t.threads);
    if t.threads == 0
        label = 'all';
    end
    fprintf(fid, '| x%d | %s | %s | %.1f (%.1f-%.1f) | %.2f |\n', t.scale, label, t.name, t.median, t.low, t.high, t.ratio);
end
fclose(fid);
fprintf('Wrote models/TRAINING.md (%.0f s in all)\n', toc(clock0));
