function h = velkor_new_upscaler(model)
% A native instance of the whole job for a checked model: every stage in
% order, each with the rounds of back-projection after it (a cascade's own
% backProjection after the last). The caller owns the handle.
velkor_require_mex('VelkorUpscale_interface_mex');
stages = velkor_stages(model);
h = [];
try
    for k = 1:numel(stages)
        args = VelkorSuperRes.modelValues(stages{k});
        if k == 1
            h = VelkorUpscale_interface_mex('new', args{:}, model.scale);
        else
            VelkorUpscale_interface_mex('addStage', h, args{:});
        end
        rounds = [];
        if isfield(stages{k}, 'backProjection')
            rounds = stages{k}.backProjection;
        end
        if k == numel(stages) && isfield(model, 'backProjection') && ~isempty(model.backProjection) && ...
                model.backProjection.iterations > 0
            rounds = model.backProjection;
        end
        if ~isempty(rounds)
            VelkorUpscale_interface_mex('backProjection', h, rounds.iterations, rounds.step);
        end
    end
catch err
    if ~isempty(h)
        VelkorUpscale_interface_mex('delete', h);
    end
    rethrow(err);
end
end
