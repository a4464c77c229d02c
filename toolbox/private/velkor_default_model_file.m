function file = velkor_default_model_file(scale, caller)
% The shipped default model for a whole scale factor.
if nargin < 2
    caller = 'velkor_load_model';
end
velkor_check_scale(scale, caller);
% The installed Octave package keeps models/ beside the toolbox's files,
% the repository beside toolbox/.
toolboxDir = fileparts(fileparts(mfilename('fullpath')));
name = sprintf('velkor_x%d.mat', scale);
file = fullfile(toolboxDir, 'models', name);
if ~exist(file, 'file')
    file = fullfile(fileparts(toolboxDir), 'models', name);
end
if ~exist(file, 'file')
    error('velkor:noModel', ...
          'There is no default model for scale %g (looked for %s); the default models are x2, x3 and x4.', ...
          scale, file);
end
end
