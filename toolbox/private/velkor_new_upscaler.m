function h = velkor_new_upscaler(model)
% A native instance of the whole job for a checked model: every stage in
% order, then the model's back-projection. The caller owns the handle.
velkor_require_mex('VelkorUpscale_interface_mex');
stages = velkor_stages(model);
args = velkor_model_args(stages{1});
h = VelkorUpscale_interface_mex('new', args{:}, model.scale);
try
    for k = 2:numel(stages)
        args = velkor_model_args(stages{k});
        VelkorUpscale_interface_mex('addStage', h, args{:});
    end
    if isfield(model, 'backProjection')
        VelkorUpscale_interface_mex('backProjection', h, model.backProjection.iterations, ...
                                    model.backProjection.step);
    end
catch err
    VelkorUpscale_interface_mex('delete', h);
    rethrow(err);
end
end
