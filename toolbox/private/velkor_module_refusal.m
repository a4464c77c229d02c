function velkor_module_refusal(err, caller)
% Raise ERR, an error of the upscaling module, again: a refusal of its
% "plan" or "job" (a request of the wrong values, velkor:badScale, or a
% result too large, velkor:outOfMemory) as CALLER's own sentence, any
% other error as it is.
text = regexp(err.message, '^(VelkorUpscale_interface_mex: )?(Plan|Job): (the .*)$', 'tokens', 'once');
if any(strcmp(err.identifier, {'velkor:badScale', 'velkor:outOfMemory'})) && ~isempty(text)
    error(err.identifier, '%s: %s', caller, text{end});
end
rethrow(err);
end
