function velkor_check_model(model, caller)
% Check a model struct before it reaches the native modules: a single
% stage (the fields of the super-resolution module's "new" and scale), or a
% cascade (scale and a struct array of such stages in field "stages"), with
% an optional field "backProjection" (in a cascade, the rounds after the
% last stage; each stage may hold its own). Raises 'velkor:badModel' with a
% message that names the faulty field (and stage).
if nargin < 2
    caller = 'model';
end
bad = @(varargin) error('velkor:badModel', '%s: %s', caller, sprintf(varargin{:}));

if ~isstruct(model) || ~isscalar(model)
    bad('a model must be a scalar struct.');
end
if isfield(model, 'stages')
    if ~isfield(model, 'scale')
        bad('field "scale" is missing.');
    end
    check_integer(model.scale, 'scale', bad);
    if model.scale < 1 || model.scale > 100
        bad('scale must lie in 1..100 (it is %d).', model.scale);
    end
    stages = model.stages;
    if ~isstruct(stages) || isempty(stages) || ~isvector(stages)
        bad('field "stages" must be a non-empty struct array of stages.');
    end
    for k = 1:numel(stages)
        badStage = @(varargin) error('velkor:badModel', '%s: stage %d of %d: %s', caller, k, ...
                                     numel(stages), sprintf(varargin{:}));
        check_stage(stages(k), badStage);
        % An empty backProjection means none, so that in a struct array
        % only the stages that back-project need to say so.
        if isfield(stages, 'backProjection') && ~isempty(stages(k).backProjection)
            check_rounds(stages(k).backProjection, 'backProjection', badStage);
        end
        if stages(k).scale ~= model.scale
            badStage('scale %d differs from the model''s scale %d.', stages(k).scale, model.scale);
        end
    end
else
    check_stage(model, bad);
end
if isfield(model, 'backProjection') && ~isempty(model.backProjection)
    check_rounds(model.backProjection, 'backProjection', bad);
    if isfield(model, 'stages') && isfield(model.stages, 'backProjection') && ...
            model.backProjection.iterations > 0 && ~isempty(model.stages(end).backProjection) && ...
            model.stages(end).backProjection.iterations > 0
        bad('the rounds after the last stage are given twice, in "backProjection" and in the last stage''s.');
    end
end
end

function check_rounds(bp, name, bad)
% Rounds of back-projection: iterations in 0..1000 and a full, finite step
% that single precision holds, as the module accepts them.
if ~isstruct(bp) || ~isscalar(bp) || ~isfield(bp, 'iterations') || ~isfield(bp, 'step')
    bad('field "%s" must be a struct with fields "iterations" and "step".', name);
end
check_integer(bp.iterations, [name '.iterations'], bad);
if bp.iterations < 0 || bp.iterations > 1000
    bad('%s.iterations must lie in 0..1000 (it is %d).', name, bp.iterations);
end
if ~isnumeric(bp.step) || ~isscalar(bp.step) || ~isreal(bp.step) || ~isfinite(bp.step)
    bad('%s.step must be a finite real scalar.', name);
end
if issparse(bp.step)
    bad('field "%s.step" must be a full scalar, not sparse.', name);
end
if abs(double(bp.step)) > double(realmax('single'))
    bad('%s.step must lie within the range of single precision, -3.4028e+38 .. 3.4028e+38 (it is %g).', ...
        name, double(bp.step));
end
end

function check_integer(v, name, bad)
% A full (not sparse) real whole number that the modules can hold in a
% 32-bit signed integer.
if ~isnumeric(v) || ~isscalar(v) || ~isreal(v) || ~isfinite(v) || v ~= fix(v)
    bad('field "%s" must be a real integer scalar.', name);
end
if issparse(v)
    bad('field "%s" must be a full scalar, not sparse.', name);
end
if v < -2 ^ 31 || v >= 2 ^ 31
    bad('field "%s" must lie in the 32-bit integer range (it is %.15g).', name, double(v));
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

function check_stage(model, bad)
% One stage: every table present with its class and size, the scalars in
% range, every bucket's anchors inside the anchor table.
fields = [VelkorSuperRes.modelFields(), {'scale'}];
for k = 1:numel(fields)
    if ~isfield(model, fields{k})
        bad('field "%s" is missing.', fields{k});
    end
end

scalars = {'anchorCount', 'stride', 'margin', 'reserved', 'hashBits', 'side', 'scale'};
for k = 1:numel(scalars)
    check_integer(model.(scalars{k}), scalars{k}, bad);
end
side = double(model.side);
anchorCount = double(model.anchorCount);
hashBits = double(model.hashBits);
% A side of 0 is a model without patches: the module takes it (its tables
% are then empty, but for the hash thresholds and buckets) and the job is
% the bicubic enlargement alone.
if side < 0, bad('side must be at least 0 (it is %d).', side); end
if model.stride < 1, bad('stride must be at least 1 (it is %d).', model.stride); end
if model.margin < 0, bad('margin must be at least 0 (it is %d).', model.margin); end
if anchorCount < 0, bad('anchorCount must be at least 0 (it is %d).', anchorCount); end
if hashBits < 0 || hashBits > 30
    bad('hashBits must lie in 0..30 (it is %d).', hashBits);
end
if model.scale < 1 || model.scale > 100
    bad('scale must lie in 1..100 (it is %d).', model.scale);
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
for k = 1:size(tables, 1)
    [name, cls, shape] = tables{k, :};
    v = model.(name);
    if ~isa(v, cls) || ~isreal(v)
        bad('field "%s" must be real %s (it is %s).', name, cls, class(v));
    end
    if numel(v) ~= prod(shape)
        bad('field "%s" must hold %d values (%s) but holds %d.', name, ...
            prod(shape), strjoin(arrayfun(@num2str, shape, 'UniformOutput', false), ' x '), numel(v));
    end
    if ~has_shape(v, shape)
        bad('field "%s" must be %s but is %s.', name, ...
            strjoin(arrayfun(@num2str, shape, 'UniformOutput', false), ' x '), ...
            strjoin(arrayfun(@num2str, size(v), 'UniformOutput', false), ' x '));
    end
    if issparse(v)
        bad('field "%s" must be a full array, not sparse.', name);
    end
    if ~all(isfinite(v(:)))
        bad('field "%s" holds values that are not finite.', name);
    end
end

counts = double(model.bucketCounts(:));
starts = double(model.bucketStarts(1:buckets));
starts = starts(:);
if any(counts < 0)
    bad('bucketCounts must not be negative.');
end
used = counts > 0;
if any(starts(used) < 0 | starts(used) + counts(used) > anchorCount)
    b = find(used & (starts < 0 | starts + counts > anchorCount), 1);
    bad('the anchors of bucket %d (start %d, count %d) leave the anchor table of %d anchors.', ...
        b - 1, starts(b), counts(b), anchorCount);
end
end
