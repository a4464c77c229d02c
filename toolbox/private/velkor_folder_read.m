function [img, metadata] = velkor_folder_read(file)
% Read an image file for velkor_upscale_folder through the file layer
% (VelkorFiles_interface_mex): the first image of the file, its bit depth
% kept (uint8 or uint16), black and white as 0 and 255, a palette as RGB
% or RGBA; a grey image with alpha becomes RGBA of three equal channels
% and alpha, the image as the toolbox holds it. A file that cannot be read
% raises the module's error, whose message is the reason alone (the
% module's own text names the file first). METADATA is what the file
% carries (EXIF, XMP, ICC profile, density, text), for velkor_folder_write;
% the pixels come turned as the file's EXIF orientation says.
try
    [img, info] = VelkorFiles_interface_mex('read', file);
    metadata = info.metadata;
catch err
    % The host may put the module's name before the text.
    message = err.message;
    at = strfind(message, [file ': ']);
    if ~isempty(at)
        message = message(at(1) + numel(file) + 2:end);
    end
    error(err.identifier, '%s', message);
end
if size(img, 3) == 2
    img = cat(3, repmat(img(:, :, 1), [1 1 3]), img(:, :, 2));
end
end
