function file = velkor_default_model_file(scale, caller)
% The shipped default model for a whole scale factor.
if nargin < 2
    caller = 'velkor_load_model';
end
velkor_check_scale(scale, caller);
repoDir = fileparts(fileparts(fileparts(mfilename('fullpath'))));
file = fullfile(repoDir, 'models', sprintf('velkor_x%d.mat', scale));
if ~exist(file, 'file')
    error('velkor:noModel', ...
          'There is no default model for scale %g (looked for %s); the default models are x2, x3 and x4.', ...
          scale, file);
end
end
