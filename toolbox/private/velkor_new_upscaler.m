function h = velkor_new_upscaler(model, caller)
% A native instance of the whole job for a model struct, checked and built
% by the module in one call: every stage in order, each with the rounds of
% back-projection after it (a cascade's own backProjection after the
% last). A faulty model raises 'velkor:badModel' with a sentence that
% starts with CALLER ('model' when left out) and names the faulty field.
% The caller owns the handle.
if nargin < 2
    caller = 'model';
end
velkor_require_mex('VelkorUpscale_interface_mex');
try
    h = VelkorUpscale_interface_mex('model', model, caller);
catch err
    velkor_model_refusal(err);
end
end
