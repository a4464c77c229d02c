function velkor_check_model(model, caller)
% Check a model struct before it reaches the native modules: a single
% stage (the fields of the super-resolution module's "new" and scale), or a
% cascade (scale and a struct array of such stages in field "stages"), with
% an optional field "backProjection" (in a cascade, the rounds after the
% last stage; each stage may hold its own). Raises 'velkor:badModel' with a
% message that names the faulty field (and stage). Without the module
% (MATLAB without a compiler), the checks below give the same sentences.
if nargin < 2
    caller = 'model';
end
% Where the module is there, it checks: the model is read as it reads it
% to build an upscaler, and the instance is dropped.
if exist('VelkorUpscale_interface_mex') == 3 %#ok<EXIST>
    VelkorUpscale_interface_mex('delete', velkor_new_upscaler(model, caller));
    return;
end
S = velkor_model_sentences();
bad = @(varargin) error('velkor:badModel', '%s: %s', caller, sprintf(varargin{:}));

if ~isstruct(model) || ~isscalar(model)
    bad(S.notScalarStruct);
end
if isfield(model, 'stages')
    if ~isfield(model, 'scale')
        bad(S.fieldMissing, 'scale');
    end
    check_integer(model.scale, 'scale', bad, S);
    if model.scale < 1 || model.scale > S.maxScale
        bad(S.scaleRange, S.maxScale, model.scale);
    end
    stages = model.stages;
    if ~isstruct(stages) || isempty(stages) || ~isvector(stages)
        bad(S.stagesNotStructs);
    end
    for k = 1:numel(stages)
        badStage = @(varargin) error('velkor:badModel', '%s: %s%s', caller, sprintf(S.stageOf, k, ...
                                     numel(stages)), sprintf(varargin{:}));
        check_stage(stages(k), badStage, S);
        % An empty backProjection means none, so that in a struct array
        % only the stages that back-project need to say so.
        if isfield(stages, 'backProjection') && ~isempty(stages(k).backProjection)
            check_rounds(stages(k).backProjection, 'backProjection', badStage, S);
        end
        if stages(k).scale ~= model.scale
            badStage(S.stageScale, stages(k).scale, model.scale);
        end
    end
else
    check_stage(model, bad, S);
end
if isfield(model, 'backProjection') && ~isempty(model.backProjection)
    check_rounds(model.backProjection, 'backProjection', bad, S);
    if isfield(model, 'stages') && isfield(model.stages, 'backProjection') && ...
            model.backProjection.iterations > 0 && ~isempty(model.stages(end).backProjection) && ...
            model.stages(end).backProjection.iterations > 0
        bad(S.roundsTwice);
    end
end
end

function check_rounds(bp, name, bad, S)
% Rounds of back-projection: iterations in 0..S.maxRounds and a full,
% finite step that single precision holds, as the module accepts them.
if ~isstruct(bp) || ~isscalar(bp) || ~isfield(bp, 'iterations') || ~isfield(bp, 'step')
    bad(S.notRounds, name);
end
check_integer(bp.iterations, [name '.iterations'], bad, S);
if bp.iterations < 0 || bp.iterations > S.maxRounds
    bad(S.iterationsRange, name, S.maxRounds, bp.iterations);
end
if ~isnumeric(bp.step) || ~isscalar(bp.step) || ~isreal(bp.step) || ~isfinite(bp.step)
    bad(S.stepNotFinite, name);
end
if issparse(bp.step)
    bad(S.stepSparse, name);
end
if abs(double(bp.step)) > double(realmax('single'))
    bad(S.stepRange, name, double(bp.step));
end
% The rounds draw the result towards the input by |1 - step| a round at
% most; beyond the bound they would leave single precision.
growth = abs(1 - double(single(bp.step)));
if bp.iterations > 0 && growth > 1 && double(bp.iterations) * log10(growth) > log10(S.maxRoundsGrowth)
    bad(S.stepGrowth, name, S.maxRoundsGrowth, double(bp.step), double(bp.iterations));
end
end

function check_integer(v, name, bad, S)
% A full (not sparse) real whole number that the modules can hold in a
% 32-bit signed integer.
if ~isnumeric(v) || ~isscalar(v) || ~isreal(v) || ~isfinite(v) || v ~= fix(v)
    bad(S.notInteger, name);
end
if issparse(v)
    bad(S.sparseScalar, name);
end
if v < -2 ^ 31 || v >= 2 ^ 31
    bad(S.outsideInt32, name, double(v));
end
end

function ok = has_shape(v, shape)
% Whether V has this size: a table of no values may be any empty array, a
% column of values may also be given as a row, and trailing dimensions of
% one may be left out (a single regressor is dim x dim).
if prod(shape) == 0
    ok = isempty(v);
elseif shape(end) == 1 && numel(shape) == 2
    ok = isvector(v) && numel(v) == shape(1);
else
    sz = size(v);
    sz(end + 1:numel(shape)) = 1;
    ok = numel(sz) == numel(shape) && all(sz == shape);
end
end

function check_stage(model, bad, S)
% One stage: every table present with its class and size, the scalars in
% range, every bucket's anchors inside the anchor table.
fields = [VelkorSuperRes.modelFields(), {'scale'}];
for k = 1:numel(fields)
    if ~isfield(model, fields{k})
        bad(S.fieldMissing, fields{k});
    end
end

scalars = {'anchorCount', 'stride', 'margin', 'reserved', 'hashBits', 'side', 'scale'};
for k = 1:numel(scalars)
    check_integer(model.(scalars{k}), scalars{k}, bad, S);
end
side = double(model.side);
anchorCount = double(model.anchorCount);
hashBits = double(model.hashBits);
% A side of 0 is a model without patches: the module takes it (its tables
% are then empty, but for the hash thresholds and buckets) and the job is
% the bicubic enlargement alone.
if side < 0, bad(S.sideRange, side); end
if model.stride < 1, bad(S.strideRange, model.stride); end
if model.margin < 0, bad(S.marginRange, model.margin); end
if anchorCount < 0, bad(S.anchorCountRange, anchorCount); end
if hashBits < 0 || hashBits > S.maxHashBits
    bad(S.hashBitsRange, S.maxHashBits, hashBits);
end
if model.scale < 1 || model.scale > S.maxScale
    bad(S.scaleRange, S.maxScale, model.scale);
end
dim = side * side;
buckets = 2 ^ hashBits;

tables = { ...
    'anchors',          'single', [dim, anchorCount]; ...
    'regressors',       'single', [dim, dim, anchorCount]; ...
    'defaultRegressor', 'single', [dim, dim]; ...
    'hashCentres',      'single', [dim, hashBits]; ...
    'hashThresholds',   'single', [hashBits, 1]; ...
    'bucketCounts',     'int32',  [buckets, 1]; ...
    'bucketStarts',     'int32',  [buckets + 1, 1]; ...
    'filters',          'single', [3, dim]};
shown = @(sz) strjoin(arrayfun(@(d) sprintf('%d', d), sz, 'UniformOutput', false), ' x ');
for k = 1:size(tables, 1)
    [name, cls, shape] = tables{k, :};
    v = model.(name);
    if ~isa(v, cls) || ~isreal(v)
        bad(S.tableClass, name, cls, class(v));
    end
    if numel(v) ~= prod(shape)
        bad(S.tableCount, name, sprintf('%d', prod(shape)), shown(shape), sprintf('%d', numel(v)));
    end
    if ~has_shape(v, shape)
        bad(S.tableShape, name, shown(shape), shown(size(v)));
    end
    if issparse(v)
        bad(S.tableSparse, name);
    end
    if ~all(isfinite(v(:)))
        bad(S.tableNotFinite, name);
    end
    % The pass multiplies the tables' values with the image's and sums the
    % products in single precision: they are held to an image's bound.
    if isa(v, 'single')
        at = find(abs(double(v(:))) > S.maxMagnitude, 1);
        if ~isempty(at)
            bad(S.tableMagnitude, name, S.maxMagnitude, double(v(at)));
        end
    end
end

counts = double(model.bucketCounts(:));
starts = double(model.bucketStarts(1:buckets));
starts = starts(:);
if any(counts < 0)
    bad(S.negativeBucketCount);
end
used = counts > 0;
if any(starts(used) < 0 | starts(used) + counts(used) > anchorCount)
    b = find(used & (starts < 0 | starts + counts > anchorCount), 1);
    bad(S.bucketOutside, b - 1, starts(b), counts(b), anchorCount);
end
end
