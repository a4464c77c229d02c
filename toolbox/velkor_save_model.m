function velkor_save_model(file, model)
%VELKOR_SAVE_MODEL Save a Velkor model to a .mat file.
%   VELKOR_SAVE_MODEL(FILE, MODEL) checks MODEL (as VELKOR_LOAD_MODEL does)
%   and saves its fields as the variables of the .mat file FILE, in the
%   version 7 format that GNU Octave and MATLAB both read.
%
%   See also VELKOR_LOAD_MODEL, VELKOR_TRAIN.

if nargin ~= 2
    error('velkor:usage', 'Usage: velkor_save_model(file, model).');
end
if ~ischar(file) || isempty(file)
    error('velkor:usage', 'velkor_save_model: FILE must be a file name.');
end
velkor_check_model(model, 'velkor_save_model');
save('-v7', file, '-struct', 'model');
end
