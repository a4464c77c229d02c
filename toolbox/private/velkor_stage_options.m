function so = velkor_stage_options(opts, s)
% The options of stage S of velkor_train, from its checked options OPTS
% (velkor_train_options): the common ones, overridden by stageOptions{S}.
% Its backProjection is the rounds after it: its own, or for the last
% stage the common option.
so = opts;
so.backProjection = struct('iterations', 0, 'step', 1);
if s == opts.stages
    so.backProjection = opts.backProjection;
end
if s <= numel(opts.stageOptions) && ~isempty(opts.stageOptions{s})
    if s == opts.stages && isfield(opts.stageOptions{s}, 'backProjection') && opts.backProjection.iterations > 0
        error('velkor:badOption', ['velkor_train: the rounds after the last stage are given twice, in ' ...
              '"backProjection" and in stageOptions{%d}.backProjection.'], s);
    end
    given = fieldnames(opts.stageOptions{s});
    for k = 1:numel(given)
        so.(given{k}) = opts.stageOptions{s}.(given{k});
    end
    if isfield(opts.stageOptions{s}, 'side') && ~isfield(opts.stageOptions{s}, 'filters')
        so.filters = [];      % the common filter bank may be of another side
    end
end
if isempty(so.filters)
    so.filters = velkor_default_filters(so.side);
end
if ~isequal(size(so.filters), [3, so.side ^ 2])
    if opts.stages > 1
        error('velkor:badOption', 'velkor_train: the filters of stage %d must be 3 x side^2 (3 x %d).', s, so.side ^ 2);
    end
    error('velkor:badOption', 'velkor_train: option "filters" must be 3 x side^2 (3 x %d).', so.side ^ 2);
end
if so.hashBits > so.side ^ 2
    error('velkor:badOption', 'velkor_train: option "hashBits" (%d) must not exceed side^2 (%d)%s.', ...
          so.hashBits, so.side ^ 2, velkor_stage_label(opts, s));
end
end

function label = velkor_stage_label(opts, s)
if opts.stages > 1
    label = sprintf(' in stage %d', s);
else
    label = '';
end
end
