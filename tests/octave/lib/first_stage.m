function stage = first_stage(model)
  % The first stage of a model as a single-stage model without
  % back-projection: the tests of the native steps compare one pass.
  stage = model;
  if isfield(model, 'stages')
    stage = model.stages(1);
  end
  if isfield(stage, 'backProjection')
    stage = rmfield(stage, 'backProjection');
  end
  stage.scale = model.scale;
end
