function velkor_model_refusal(err)
% Raise ERR, an error of the whole-image module, again: a faulty model's
% refusal (velkor:badModel) without the module's name that Octave puts
% before the module's sentence, any other error as it is.
if strcmp(err.identifier, 'velkor:badModel')
    error('velkor:badModel', '%s', regexprep(err.message, '^VelkorUpscale_interface_mex: ', ''));
end
rethrow(err);
end
