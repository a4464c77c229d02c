function model = velkor_train(images, scale, varargin)
%VELKOR_TRAIN Learn a Velkor super-resolution model from photographs.
%   MODEL = VELKOR_TRAIN(IMAGES, SCALE) learns a model that upscales by the
%   integer factor SCALE from the high-resolution images IMAGES: a cell array
%   of image arrays (grey or RGB, any class) and/or file names, or the name of
%   a folder whose .png, .jpg and .jpeg files are used.
%   MODEL = VELKOR_TRAIN(IMAGES, SCALE, OPTIONS) sets options (a struct; a
%   field left out takes its default).
%   MODEL = VELKOR_TRAIN(IMAGES, SCALE, NAME, VALUE, ...) sets them as
%   name-value pairs (names in any letter case), as in
%   velkor_train(images, 2, 'side', 5, 'hashBits', 4).
%
%   Floating-point images must hold values in 0..1; integer images are
%   taken over the whole range of their class. Every option is checked
%   before training starts: a value of the wrong kind or outside its range
%   raises the error 'velkor:badOption' with a sentence naming the option
%   and its range; SCALE must be a whole number from 2 to 100
%   ('velkor:badScale').
%
%   Training works on luma (the Y of rgb2ycbcr, as uint8, scaled to 0..1) as
%   the upscaler and VELKOR_EVALUATE do. For each image, cropped to a
%   multiple of SCALE, it makes the low-resolution image with bicubic
%   imresize, enlarges it back, and takes patches of the enlarged image on the
%   model's grid together with the missing detail (high resolution minus
%   enlarged) under them. The transform module brings every patch into its
%   canonical orientation ("applyTransfPar") and the same flags are applied to
%   its detail. Patches are centred and a unit-norm copy is made, as the
%   upscaling pass does. Then:
%     - hash centres are the leading principal directions of the unit-norm
%       patches, and each threshold is the median squared distance to its
%       centre, so every bit splits the patches about evenly;
%     - within each bucket, anchors are clustered by absolute correlation
%       (sign-blind spherical k-means), the measure the pass selects by;
%     - every patch is assigned to the anchor the pass would select, and each
%       anchor gets a ridge regressor from centred patch to detail, pulled
%       towards the default regressor (a ridge regressor fitted to all
%       patches) so that anchors with few patches stay reliable;
%     - refit passes run the model over the training images and fit each
%       anchor's share of what the blended result still misses, since the
%       pass averages the predictions of overlapping patches.
%
%   OPTIONS fields (range; default):
%     side              patch side (2..32; 5)
%     stride            step of the patch grid, for training and upscaling
%                       (at least 1; 1)
%     margin            first row and column of the patch grid (at least 0; 0)
%     hashBits          hash width; 2^hashBits buckets (0..30, at most
%                       side^2; 6)
%     anchorsPerBucket  most anchors in one bucket (at least 1; 4)
%     maxPatches        patches sampled from all images together (at least
%                       1; 2e6)
%     minContrast       RMS of a centred patch (0..1 scale) below which it is
%                       left out of learning the hash and the anchors; it is
%                       still used to fit the regressors (at least 0; 0.004)
%     minPerAnchor      fewest textured patches per anchor (at least 1; 200)
%     lambda            ridge weight of the default regressor, relative to
%                       the mean patch energy per pixel (above 0; 1e-3)
%     prior             pull of an anchor's regressor towards the default
%                       one, in patches (at least 0; 50)
%     iterations        clustering iterations (at least 0; 15)
%     refinements       refit passes over the training images (at least 0; 2)
%     filters           orientation filter bank, finite 3 x side^2
%                       (velkor_default_filters(side))
%     seed              random seed, a whole number in 0..2^32-1 (1);
%                       equal seeds give the same model bit for bit on
%                       one thread, and on any number of threads above one
%                       (see threads)
%     verbose           print progress (true or false; true)
%     stages            number of stages of the cascade (1..100; 1)
%     stageOptions      cell array, one struct per stage (or fewer): the
%                       options of that stage that differ from the ones
%                       above; a stage may set side, stride, margin,
%                       hashBits, anchorsPerBucket, maxPatches, minContrast,
%                       minPerAnchor, lambda, prior, iterations, refinements
%                       and filters ({})
%     backProjection    struct('iterations', N, 'step', T): N rounds of
%                       back-projection after the last stage, each adding T
%                       times the enlarged difference between the input and
%                       the result shrunk bicubic (iterations 0: none). A
%                       stage's own backProjection in stageOptions gives the
%                       rounds after that stage; the next stage then learns
%                       from the back-projected result.
%     threads           most threads of the native steps, a whole number
%                       from 1 to 1024 (all cores): the upscaling pass
%                       that the refit passes and the later stages run
%                       over the training images, and the back-projection
%                       between stages. The orientation of the sampled
%                       patches (the transform module) takes no count and
%                       runs on all cores. Only the pass's rounding depends
%                       on it, as in VELKOR_UPSCALE: every count above one
%                       gives the same model bit for bit as all cores of a
%                       machine with several, and one thread a model that
%                       differs from it by rounding (in our runs, a few
%                       parts in a million of the regressors). Refused as
%                       velkor_upscale's 'Threads' is ('velkor:badOption');
%                       it is not an option of a stage.
%
%   With more than one stage, stage k is learnt as above from what stages
%   1..k-1 make of the enlarged training images (with the same targets), and
%   MODEL is a cascade: scale, stages (a struct array of the single-stage
%   models) and provenance.
%
%   MODEL is a struct as described in VELKOR_LOAD_MODEL, with scale and a
%   provenance field (image names, options, patch count of each stage,
%   date), and backProjection when there are rounds (in every stage of a
%   cascade: the rounds after it).
%
%   Example:
%       opts = struct('hashBits', 4, 'maxPatches', 2e5);
%       model = velkor_train('data/cache/photos/train', 2, opts);
%       velkor_save_model('my_x2.mat', model);
%
%   Example: the recipe of the default models, as models/train_default_models.m
%   passes it for each of x2, x3 and x4 (a cascade of two stages, two rounds
%   of back-projection after each), here for x2 on 8 threads:
%       rounds = struct('iterations', 2, 'step', 1);
%       opts = struct('maxPatches', 3e6, 'prior', 2, 'seed', 1, 'side', 7, ...
%                     'hashBits', 5, 'anchorsPerBucket', 4, 'stages', 2, ...
%                     'backProjection', rounds, ...
%                     'stageOptions', {{struct('backProjection', rounds), ...
%                                       struct('hashBits', 3, 'anchorsPerBucket', 16)}}, ...
%                     'threads', 8);
%       model = velkor_train('data/cache/photos/train', 2, opts);
%   (make photographs fetches the photographs first. The script passes no
%   threads; any count above one gives the model of all cores of a machine
%   with several.)
%
%   See also VELKOR_SAVE_MODEL, VELKOR_EVALUATE, VELKOR_UPSCALE, VELKOR.

if nargin < 2
    error('velkor:usage', 'Usage: model = velkor_train(images, scale, options) or velkor_train(images, scale, name, value, ...).');
end
velkor_check_scale(scale, 'velkor_train');
if scale < 2
    error('velkor:badScale', 'velkor_train: SCALE must be a whole number of at least 2.');
end
if scale > 100
    error('velkor:badScale', 'velkor_train: SCALE must be at most 100, the largest factor a model may have (it is %d).', ...
          double(scale));
end
scale = double(scale);
opts = velkor_train_options(varargin);
velkor_require_image_package('velkor_train');
say = @(varargin) velkor_say(opts.verbose, varargin{:});

% Seed our own stream and put the caller's back afterwards.
savedRng = rng();
restoreRng = onCleanup(@() rng(savedRng));
rng(opts.seed, 'twister');

[pixels, names] = velkor_read_images(images, 'velkor_train');
[stages, rounds] = velkor_train_cascade(pixels, names, scale, opts, say);
clear pixels;
model = velkor_cascade_model(stages, rounds, names, scale, opts);
velkor_check_model(model, 'velkor_train');
end

function [stages, rounds] = velkor_train_cascade(pixels, names, scale, opts, say)
% Every stage in turn, each learnt from what the stages before it make of
% the training images; ROUNDS{S} is the back-projection after stage S.
clock0 = tic;
% What each stage starts from, image by image: empty for the first stage
% (the bicubic enlargement), else the result of the stages before it.
inputs = cell(1, numel(pixels));
stages = cell(1, opts.stages);
rounds = cell(1, opts.stages);
for s = 1:opts.stages
    so = velkor_stage_options(opts, s);
    if opts.stages > 1
        say('velkor_train: stage %d of %d\n', s, opts.stages);
    end
    progress = @(f) velkor_progress(toc(clock0), (s - 1 + f) / opts.stages);
    stages{s} = velkor_train_stage(pixels, names, inputs, scale, so, say, progress);
    rounds{s} = so.backProjection;
    if s < opts.stages
        inputs = velkor_apply_stage(stages{s}, rounds{s}, pixels, inputs, scale, opts.threads);
        say('  stage %d applied to the training images (%s)\n', s, progress(1));
    end
end
end

function inputs = velkor_apply_stage(stage, bp, pixels, inputs, scale, threads)
% What the next stage starts from: STAGE run over each training image's
% current input, followed by its rounds of back-projection BP, on at most
% THREADS threads ([] for all cores).
pass = velkor_pass_instance(stage, threads);
endPass = onCleanup(@() delete(pass));
if bp.iterations > 0
    limit = velkor_threads_args(threads);
    projector = VelkorUpscaler(stage, limit{:});
    endProjector = onCleanup(@() delete(projector));
end
for k = 1:numel(pixels)
    inputs{k} = velkor_run_pass(pass, velkor_stage_input(pixels{k}, inputs{k}, scale));
    if bp.iterations > 0
        lr = imresize(velkor_luma(pixels{k}, scale), 1 / scale, 'bicubic');
        inputs{k} = projector.backProject(inputs{k}, single(lr), bp.iterations, bp.step);
    end
end
end

function upscaler = velkor_pass_instance(stage, threads)
% An upscaler that runs the upscaling pass of STAGE alone, on at most
% THREADS threads ([] for all cores): the whole job of the module with a
% factor of 1, whose bicubic enlargement then gives every pixel back as it
% is (the kernel's weights at whole offsets are 0, 1, 0, 0), and no rounds
% of back-projection.
stage = rmfield_if(stage, 'backProjection');
stage.scale = 1;
limit = velkor_threads_args(threads);
upscaler = VelkorUpscaler(stage, limit{:});
end

function args = velkor_threads_args(threads)
% The option 'Threads' of VelkorUpscaler for at most THREADS threads; none
% for all cores (THREADS empty).
args = {};
if ~isempty(threads)
    args = {'Threads', threads};
end
end

function refined = velkor_run_pass(upscaler, up)
% The pass of UPSCALER (see velkor_pass_instance) on the enlarged image
% UP: UP plus the detail the stage predicts, unclipped, in single.
% The module limits its result to 0..1 when every value of its input lies
% in 0..1, which training must not do; an input within 0..1 is therefore
% scaled by a power of two until some value exceeds 1, and the result
% scaled back. The pass is linear in the patches' values and its choices
% depend only on their directions, and scaling by a power of two rounds
% nothing, so the result is the pass's own bit for bit. (An all-zero image
% gets no detail either way.)
x = single(up);
lo = min(x(:));
hi = double(max(x(:)));
f = 1;
while lo >= 0 && hi > 0 && hi * f <= 1
    f = 2 * f;
end
refined = upscaler.run(x * f, 'velkor_train', []) / f;
end

function model = velkor_cascade_model(stages, rounds, names, scale, opts)
% The trained model: the one stage itself, or a cascade of the stages;
% back-projection rounds in every stage when any stage has some, and the
% provenance.
provenance = struct('images', {names}, 'options', opts, 'date', datestr(now, 'yyyy-mm-dd HH:MM:SS'));
projects = any(cellfun(@(r) r.iterations > 0, rounds));
if projects
    for s = 1:opts.stages
        stages{s}.backProjection = rounds{s};
    end
end
if opts.stages == 1
    model = stages{1};
    provenance.patches = stages{1}.patches;
else
    model = struct('scale', scale, 'stages', [stages{:}]);
    provenance.patches = [model.stages.patches];
    model.stages = rmfield(model.stages, 'patches');
end
model = rmfield_if(model, 'patches');
model.provenance = provenance;
end

function up = velkor_stage_input(photo, earlier, scale)
% The image a stage refines: EARLIER, the result of the stages before it,
% or for the first stage (EARLIER empty) the luma of PHOTO shrunk and
% enlarged back bicubic.
if ~isempty(earlier)
    up = double(earlier);
else
    hr = velkor_luma(photo, scale);
    up = imresize(imresize(hr, 1 / scale, 'bicubic'), scale, 'bicubic');
end
end

function s = rmfield_if(s, name)
if isfield(s, name)
    s = rmfield(s, name);
end
end

function line = velkor_progress(seconds, done)
% The time so far, the share DONE of the whole training and an estimate of
% the time left, for the progress lines.
line = sprintf('%.1f s, %3.0f %%', seconds, 100 * done);
if done >= 0.02 && done < 1
    left = seconds * (1 - done) / done;
    if left >= 90
        line = sprintf('%s, about %.0f min left', line, left / 60);
    else
        line = sprintf('%s, about %.0f s left', line, left);
    end
end
end

function model = velkor_train_stage(pixels, names, inputs, scale, opts, say, progress)
% One stage, learnt from the high-resolution images PIXELS and what the
% stages before it give (INPUTS, empty for the first stage). PROGRESS(F)
% describes the time so far when a share F of the stage is done; the
% shares below are what each step takes of a stage, roughly.
dim = opts.side ^ 2;
say('velkor_train: x%d from %d image(s), side %d, %d hash bits, up to %d anchors a bucket\n', ...
    scale, numel(pixels), opts.side, opts.hashBits, opts.anchorsPerBucket);
[raw, detail, sample] = velkor_sample_patches(pixels, names, inputs, scale, opts, say, progress);
[centred, unit, energy] = velkor_centre_patches(raw);
clear raw;
textured = sqrt(energy / dim) >= opts.minContrast;
say('  %d patches, %d textured (%s)\n', sample.total, nnz(textured), progress(0.27));
% The hash and the anchors are learnt from the textured patches: flat
% images give none to learn from.
if nnz(textured) < 2
    error('velkor:badImage', ['velkor_train: the images have too little texture to train on: %d of their ' ...
                              '%d patches reach the contrast minContrast (%g); give photographs with detail.'], ...
          nnz(textured), sample.total, opts.minContrast);
end
[centres, thresholds, code] = velkor_learn_hash(unit, textured, opts.hashBits);
say('  hash of %d bits learnt (%s)\n', opts.hashBits, progress(0.32));
meanEnergy = double(sum(energy)) / sample.total / dim;     % per pixel
defaultRegressor = velkor_default_regressor(centred, detail, opts.lambda * meanEnergy * sample.total);
say('  default regressor fitted (%s)\n', progress(0.4));
[anchors, regressors, counts, owner] = velkor_learn_anchors(unit, centred, detail, textured, code, ...
    defaultRegressor, opts.prior * meanEnergy, opts);
say('  %d anchors in %d of %d buckets (%s)\n', size(anchors, 2), nnz(counts), numel(counts), progress(0.6));
model = velkor_stage_model(anchors, regressors, counts, defaultRegressor, centres, thresholds, scale, opts);
model = velkor_refit(model, pixels, inputs, scale, sample, centred, owner, opts.prior * meanEnergy, ...
                     opts, say, progress);
model.patches = sample.total;
end

function [raw, detail, sample] = velkor_sample_patches(pixels, names, inputs, scale, opts, say, progress)
% Patch positions sampled over all images in proportion to their grid
% sizes, brought into canonical orientation by the transform module: RAW,
% the canonical patches of the enlarged images, and DETAIL, the missing
% detail under them with the same flags applied. SAMPLE says where they
% came from: take (patches of each image), total, flags (of every patch)
% and corners (0-based top-left index of every patch, image by image).
side = opts.side;
dim = side * side;
grids = cell(1, numel(pixels));
sizes = zeros(1, numel(pixels));
for k = 1:numel(pixels)
    [M, N] = size(pixels{k}(:, :, 1));
    M = M - mod(M, scale);
    N = N - mod(N, scale);
    grids{k} = {opts.margin:opts.stride:M - side - opts.margin, ...
                opts.margin:opts.stride:N - side - opts.margin};
    sizes(k) = numel(grids{k}{1}) * numel(grids{k}{2});
end
if sum(sizes) == 0
    error('velkor:badImage', 'velkor_train: every image is smaller than one patch.');
end
take = min(sizes, round(opts.maxPatches * sizes / sum(sizes)));
total = sum(take);

transform = Velkor(side, opts.filters);
raw = zeros(dim, total, 'single');
detail = zeros(dim, total, 'single');
flags = false(4, total);
corners = cell(1, numel(pixels));
used = 0;
for k = 1:numel(pixels)
    if take(k) == 0
        continue;
    end
    hr = velkor_luma(pixels{k}, scale);
    up = velkor_stage_input(pixels{k}, inputs{k}, scale);
    gridRows = grids{k}{1};
    gridCols = grids{k}{2};
    pick = sort(randperm(sizes(k), take(k)));
    [ir, ic] = ind2sub([numel(gridRows), numel(gridCols)], pick);
    topLeft = gridRows(ir) + gridCols(ic) * size(hr, 1);      % 0-based
    where = velkor_patch_pixels(side, size(hr, 1), topLeft);
    [canon, patchFlags] = transform.applyTransfPar(single(up(where)));
    span = used + (1:take(k));
    raw(:, span) = canon;
    detail(:, span) = velkor_apply_flags(side, patchFlags, single(hr(where) - up(where)));
    flags(:, span) = patchFlags;
    corners{k} = topLeft;
    used = used + take(k);
    say('  image %d/%d %-28s %4d x %4d: %7d patches (%s)\n', k, numel(pixels), ...
        names{k}, size(hr, 1), size(hr, 2), take(k), progress(0.25 * k / numel(pixels)));
end
delete(transform);
sample = struct('take', take, 'total', total, 'flags', flags, 'corners', {corners});
end

function where = velkor_patch_pixels(side, M, topLeft)
% The 1-based linear indices into an image of M rows of the pixels of the
% patches whose 0-based top-left indices are TOPLEFT, one patch a column.
[pr, pc] = ndgrid(0:side - 1, 0:side - 1);
where = bsxfun(@plus, pr(:) + pc(:) * M + 1, topLeft);
end

function [centred, unit, energy] = velkor_centre_patches(raw)
% Centre every patch as the pass does, and make the unit-norm copies.
centred = bsxfun(@minus, raw, sum(raw, 1) / single(size(raw, 1)));
energy = sum(centred .^ 2, 1);
unit = bsxfun(@times, centred, 1 ./ sqrt(energy));
end

function [centres, thresholds, code] = velkor_learn_hash(unit, textured, hashBits)
% The hash: centres are the leading principal directions of the textured
% unit patches, each threshold the median squared distance to its centre;
% CODE is every patch's bucket (0-based).
dim = size(unit, 1);
centres = zeros(dim, hashBits, 'single');
thresholds = zeros(hashBits, 1, 'single');
code = zeros(1, size(unit, 2));
if hashBits > 0
    Ut = double(unit(:, textured));
    Ut = bsxfun(@minus, Ut, mean(Ut, 2));
    [vectors, eigenvalues] = eig((Ut * Ut') / size(Ut, 2));
    clear Ut;
    [~, order] = sort(diag(eigenvalues), 'descend');
    if numel(order) < hashBits
        error('velkor:badOption', 'velkor_train: hashBits (%d) exceeds the patch size (%d).', hashBits, dim);
    end
    for bit = 1:hashBits
        v = vectors(:, order(bit));
        [~, big] = max(abs(v));
        centres(:, bit) = single(v * sign(v(big)));    % fixed sign: deterministic
        dist = velkor_sqdist(unit, centres(:, bit));
        thresholds(bit) = single(median(double(dist(textured))));
        code = code + (dist <= thresholds(bit)) * 2 ^ (bit - 1);
    end
end
end

function W = velkor_default_regressor(centred, detail, mu)
% The regressor of patches that no anchor serves: ridge regression from
% centred patch to detail over all patches, with ridge weight MU.
W = velkor_ridge(centred, detail, mu, zeros(size(centred, 1)));
end

function [anchors, regressors, counts, owner] = velkor_learn_anchors(unit, centred, detail, textured, code, ...
                                                                     defaultRegressor, mu, opts)
% Bucket by bucket: anchors clustered from the bucket's textured patches,
% every patch of the bucket assigned to the anchor the pass would select,
% and each anchor's ridge regressor, pulled towards the default regressor
% with weight MU. COUNTS holds the anchors of each bucket; OWNER the anchor
% of every patch, numbered in bucket order.
dim = size(unit, 1);
buckets = 2 ^ opts.hashBits;
anchorCells = cell(1, buckets);
regressorCells = cell(1, buckets);
counts = zeros(buckets, 1);
owner = zeros(1, size(unit, 2));
[~, byCode] = sort(code);
edges = [0, cumsum(accumarray(code(:) + 1, 1, [buckets, 1]))'];
for b = 1:buckets
    members = byCode(edges(b) + 1:edges(b + 1));
    strong = members(textured(members));
    k = min(opts.anchorsPerBucket, floor(numel(strong) / opts.minPerAnchor));
    if isempty(members)
        continue;
    end
    k = max(k, 1);
    A = velkor_cluster(double(unit(:, strong)), k, opts.iterations);
    if isempty(strong)
        A = double(unit(:, members(1)));
        A(~isfinite(A)) = 0;
        A(1) = A(1) + (norm(A) == 0);
        A = A / norm(A);
    end
    k = size(A, 2);
    % Assign every member as the pass selects: largest |dot|, earlier anchor
    % on ties, the first anchor when the score is not a number.
    if k == 1
        choice = ones(1, numel(members));
    else
        scores = abs(A' * double(unit(:, members)));
        scores(isnan(scores)) = -1;
        [~, choice] = max(scores, [], 1);
    end
    R = zeros(dim, dim, k);
    owner(members) = sum(counts) + choice;
    for a = 1:k
        mine = members(choice == a);
        R(:, :, a) = velkor_ridge(centred(:, mine), detail(:, mine), mu, double(defaultRegressor));
    end
    anchorCells{b} = single(A);
    regressorCells{b} = single(R);
    counts(b) = k;
end
anchors = cat(2, zeros(dim, 0, 'single'), anchorCells{:});
regressors = cat(3, zeros(dim, dim, 0, 'single'), regressorCells{:});
end

function model = velkor_stage_model(anchors, regressors, counts, defaultRegressor, centres, thresholds, scale, opts)
% The single-stage model struct of the learnt tables, as the module takes it.
model = struct();
model.anchors = anchors;
model.regressors = regressors;
model.anchorCount = size(anchors, 2);
model.defaultRegressor = single(defaultRegressor);
model.stride = opts.stride;
model.margin = opts.margin;
model.reserved = 0;
model.hashCentres = centres;
model.hashBits = opts.hashBits;
model.hashThresholds = thresholds;
model.bucketCounts = int32(counts);
model.bucketStarts = int32([0; cumsum(counts)]);
model.side = opts.side;
model.filters = single(opts.filters);
model.scale = scale;
end

function model = velkor_refit(model, pixels, inputs, scale, sample, centred, owner, mu, opts, say, progress)
% Refit passes. The pass blends overlapping predictions by averaging, so
% patches fitted one by one leave a residual that no single patch sees. Each
% refit runs the model over the training images, takes the residual
% (high resolution minus the refined image) under every sampled patch in
% its canonical orientation, and adds to each anchor's regressor the ridge
% fit (weight MU) of that residual from the anchor's centred patches. This
% moves the regressors towards the least-squares fit of the blended result.
side = opts.side;
dim = side * side;
for pass = 1:opts.refinements
    upscaler = velkor_pass_instance(model, opts.threads);
    endPass = onCleanup(@() delete(upscaler));
    residual = zeros(dim, sample.total, 'single');
    sumSq = 0;
    pixelCount = 0;
    used = 0;
    for k = 1:numel(pixels)
        if sample.take(k) == 0
            continue;
        end
        hr = velkor_luma(pixels{k}, scale);
        up = velkor_stage_input(pixels{k}, inputs{k}, scale);
        refined = double(velkor_run_pass(upscaler, up));
        miss = hr - refined;
        sumSq = sumSq + sum(miss(:) .^ 2);
        pixelCount = pixelCount + numel(miss);
        where = velkor_patch_pixels(side, size(hr, 1), sample.corners{k});
        span = used + (1:sample.take(k));
        residual(:, span) = velkor_apply_flags(side, sample.flags(:, span), single(miss(where)));
        used = used + sample.take(k);
    end
    clear endPass;          % ends the instance
    say('  refit %d/%d: training images at %.2f dB before it (%s)\n', pass, opts.refinements, ...
        10 * log10(pixelCount / sumSq), progress(0.6 + 0.3 * pass / opts.refinements));
    [~, byOwner] = sort(owner);
    ownerEdges = [0, cumsum(accumarray(owner(:), 1, [model.anchorCount, 1]))'];
    for a = 1:model.anchorCount
        mine = byOwner(ownerEdges(a) + 1:ownerEdges(a + 1));
        change = velkor_ridge(centred(:, mine), residual(:, mine), mu, zeros(dim));
        model.regressors(:, :, a) = single(double(model.regressors(:, :, a)) + change);
    end
end
end

function velkor_say(verbose, varargin)
if verbose
    fprintf(varargin{:});
    if exist('OCTAVE_VERSION', 'builtin')
        fflush(stdout);
    end
end
end

function d = velkor_sqdist(U, c)
% Squared distance of every column of U to the column c, in single.
d = sum(bsxfun(@minus, U, c) .^ 2, 1);
end

function W = velkor_ridge(X, Y, mu, W0)
% Minimise |Y - W X|^2 + mu |W - W0|^2 over W (dim x dim).
X = double(X);
Y = double(Y);
dim = size(X, 1);
G = X * X' + mu * eye(dim);
W = (Y * X' + mu * W0) / G;
end

function A = velkor_cluster(U, k, iterations)
% Sign-blind spherical k-means: anchors are unit vectors, a patch belongs to
% the anchor of largest absolute correlation, and an anchor is the normalised
% sum of its members, each turned to the anchor's side.
n = size(U, 2);
if n == 0
    A = zeros(size(U, 1), 0);
    return;
end
A = U(:, randperm(n, k));
for it = 1:iterations
    S = A' * U;
    [best, owner] = max(abs(S), [], 1);
    for a = 1:k
        mine = owner == a;
        if ~any(mine)
            % Reseed an empty anchor at the worst-served patch.
            [~, worst] = min(best);
            A(:, a) = U(:, worst);
            best(worst) = 1;
            continue;
        end
        v = U(:, mine) * sign(S(a, mine))';
        A(:, a) = v / norm(v);
    end
end
end
