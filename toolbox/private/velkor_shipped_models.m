function [names, patterns] = velkor_shipped_models()
% The shipped models by name, and for each name the pattern of its file
% names under models/ (one file per scale: sprintf(PATTERN, SCALE)). This is
% the one place that maps a name to its files; velkor_default_model_file
% finds a file through it.
names = {'default'};
patterns = {'velkor_x%d.mat'};
end
