function [pixels, names] = velkor_read_images(images, caller)
% Turn the IMAGES argument of velkor_train and velkor_evaluate into a cell
% array of image arrays and their names. IMAGES is a folder name, one file
% name, one image array, or a cell array of file names and image arrays.
% A folder gives its .png, .jpg and .jpeg files, in any letter case. Every
% image is checked: grey or RGB, of a class velkor_luma converts, and for
% floating point finite and in 0..1 (a double image in 0..255 would
% otherwise saturate to white without a word).
if nargin < 2
    caller = 'velkor_read_images';
end
if ischar(images)
    if exist(images, 'dir')
        folder = images;
        list = dir(folder);
        list = list(~[list.isdir]);
        files = {list.name};
        [~, ~, exts] = cellfun(@fileparts, files, 'UniformOutput', false);
        files = sort(files(ismember(lower(exts), {'.png', '.jpg', '.jpeg'})));
        if isempty(files)
            error('velkor:badImage', '%s: folder %s holds no .png, .jpg or .jpeg images.', caller, folder);
        end
        images = cellfun(@(f) fullfile(folder, f), files, 'UniformOutput', false);
    else
        images = {images};
    end
elseif ~iscell(images)
    images = {images};
end
if isempty(images)
    error('velkor:badImage', '%s: IMAGES holds no images.', caller);
end
pixels = cell(1, numel(images));
names = cell(1, numel(images));
for k = 1:numel(images)
    if ischar(images{k})
        if ~exist(images{k}, 'file')
            error('velkor:badImage', '%s: cannot find image file "%s".', caller, images{k});
        end
        try
            pixels{k} = imread(images{k});
        catch err
            error('velkor:badImage', '%s: cannot read image file "%s": %s', caller, images{k}, err.message);
        end
        [~, base, ext] = fileparts(images{k});
        names{k} = [base ext];
    else
        pixels{k} = images{k};
        names{k} = sprintf('image%d', k);
    end
    img = pixels{k};
    label = sprintf('image %d (%s)', k, names{k});
    if ~(isnumeric(img) || islogical(img)) || ~isreal(img) || issparse(img) || isempty(img) || ...
            ndims(img) > 3 || ~any(size(img, 3) == [1 3])
        error('velkor:badImage', '%s: %s must be a non-empty real grey (M x N) or RGB (M x N x 3) image.', ...
              caller, label);
    end
    if ~any(strcmp(class(img), {'uint8', 'uint16', 'uint32', 'int8', 'int16', 'int32', 'logical', ...
                                'single', 'double'}))
        error('velkor:badImage', '%s: %s is of class %s, which is not an image class.', caller, label, class(img));
    end
    if isfloat(img) && (~all(isfinite(img(:))) || any(img(:) < 0) || any(img(:) > 1))
        error('velkor:badImage', ['%s: %s is a floating-point image with values that are not finite ' ...
              'or outside 0..1; its values must lie in 0..1 (divide an image in 0..255 by 255).'], caller, label);
    end
end
end
