function [names, patterns] = velkor_shipped_models()
% The shipped models by name, and for each name the pattern of its file
% names under models/ (one file per scale: sprintf(PATTERN, SCALE)). This is
% the one place that maps a name to its files; velkor_default_model_file
% finds a file through it. 'fast' trades a little quality for speed,
% 'best' speed for quality; models/TRAINING.md gives their scores and times.
names = {'fast', 'default', 'best'};
patterns = {'velkor_x%d_fast.mat', 'velkor_x%d.mat', 'velkor_x%d_best.mat'};
end
