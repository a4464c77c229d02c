function summary = velkor_model_summary(model)
% The few numbers of a checked model that the wrapper classes show, kept
% instead of the model (whose tables are large): the scale, and for each
% stage in the order it runs its patch side, anchors, hash bits and
% buckets, the stride and margin of its patch grid, and the rounds of
% back-projection after it (iterations 0 when none). The rounds are those
% velkor_new_upscaler gives the native instance: a stage's own, and after
% the last stage a cascade's backProjection when it holds rounds.
stages = velkor_stages(model);
summary.scale = double(model.scale);
summary.stages = struct('side', {}, 'anchors', {}, 'hashBits', {}, 'buckets', {}, ...
                        'stride', {}, 'margin', {}, 'iterations', {}, 'step', {});
for k = 1:numel(stages)
    st = stages{k};
    rounds = [];
    if isfield(st, 'backProjection')
        rounds = st.backProjection;
    end
    if k == numel(stages) && isfield(model, 'backProjection') && ~isempty(model.backProjection) && ...
            model.backProjection.iterations > 0
        rounds = model.backProjection;
    end
    row.side = double(st.side);
    row.anchors = double(st.anchorCount);
    row.hashBits = double(st.hashBits);
    row.buckets = 2 ^ row.hashBits;
    row.stride = double(st.stride);
    row.margin = double(st.margin);
    row.iterations = 0;
    row.step = 0;
    if ~isempty(rounds)
        row.iterations = double(rounds.iterations);
        row.step = double(rounds.step);
    end
    summary.stages(k) = row;
end
end
