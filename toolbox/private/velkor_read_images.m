function [pixels, names] = velkor_read_images(images)
% Turn the IMAGES argument of velkor_train and velkor_evaluate into a cell
% array of image arrays and their names. IMAGES is a folder name, one file
% name, one image array, or a cell array of file names and image arrays.
if ischar(images)
    if exist(images, 'dir')
        folder = images;
        list = [dir(fullfile(folder, '*.png')); dir(fullfile(folder, '*.jpg')); ...
                dir(fullfile(folder, '*.jpeg'))];
        files = sort({list.name});
        if isempty(files)
            error('velkor:usage', 'No .png or .jpg images in folder %s.', folder);
        end
        images = cellfun(@(f) fullfile(folder, f), files, 'UniformOutput', false);
    else
        images = {images};
    end
elseif ~iscell(images)
    images = {images};
end
pixels = cell(1, numel(images));
names = cell(1, numel(images));
for k = 1:numel(images)
    if ischar(images{k})
        pixels{k} = imread(images{k});
        [~, base, ext] = fileparts(images{k});
        names{k} = [base ext];
    else
        pixels{k} = images{k};
        names{k} = sprintf('image%d', k);
    end
end
end
