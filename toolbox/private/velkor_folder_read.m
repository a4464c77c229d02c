function img = velkor_folder_read(file)
% Read an image file for velkor_upscale_folder: the first frame, an
% indexed image converted to RGB (uint8), and an alpha channel of the
% image's class and size joined to the colour channels as RGBA (a grey
% image with alpha becomes three equal channels and alpha).
[img, map, alpha] = imread(file);
if ~isempty(map)
    img = uint8(round(255 * ind2rgb(img, map)));
end
if ~isempty(alpha) && strcmp(class(alpha), class(img)) && ...
        isequal(size(alpha), [size(img, 1), size(img, 2)]) && any(size(img, 3) == [1 3])
    if size(img, 3) == 1
        img = repmat(img, [1 1 3]);
    end
    img = cat(3, img, alpha);
end
end
