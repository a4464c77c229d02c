function images = training_photographs(folder, shrink)
%TRAINING_PHOTOGRAPHS The training photographs, with shrunk copies.
%   IMAGES = TRAINING_PHOTOGRAPHS(FOLDER, SHRINK) is a cell array of the
%   .png files of FOLDER (their file names) followed, for every factor in
%   SHRINK (for example [0.8 0.6]), by each photograph shrunk by it with
%   antialiased bicubic imresize, as uint8 arrays. With SHRINK empty it is
%   FOLDER itself, so that velkor_train records the file names. A shrunk
%   copy has sharper detail per pixel than the photograph, which gives the
%   regressors more examples of fine texture and edges.
if nargin < 2 || isempty(shrink)
    images = folder;
    return;
end
list = dir(fullfile(folder, '*.png'));
files = sort({list.name});
images = cellfun(@(f) fullfile(folder, f), files, 'UniformOutput', false);
for f = shrink(:)'
    for k = 1:numel(files)
        img = imread(fullfile(folder, files{k}));
        images{end + 1} = imresize(img, f, 'bicubic'); %#ok<AGROW>
    end
end
end
