function stages = velkor_stages(model)
% The stages of a checked model, in the order they run, as a cell array of
% single-stage models: a cascade's stages, or the model itself.
if isfield(model, 'stages')
    stages = num2cell(model.stages(:)');
else
    stages = {model};
end
end
