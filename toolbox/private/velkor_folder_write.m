function [status, why] = velkor_folder_write(img, file, options, metadata)
% Write IMG (uint8 or uint16, grey, RGB or RGBA) to FILE through the file
% layer (VelkorFiles_interface_mex), in the format FILE's extension names
% with the folder function's OPTIONS (velkor_folder_options: 'Quality',
% 'PngCompression' and 'TiffCompression', [] for the layer's own): into a
% new temporary file beside it, checked and synced, then put in place at
% once; without OPTIONS.overwrite only
% when FILE does not exist. STATUS is 'written', 'exists' (nothing was
% written) or 'failed', with WHY the layer's sentence. Nothing is left but
% FILE: a failed or interrupted write removes its temporary file and
% leaves a file that was at FILE as it was. METADATA, as velkor_folder_read
% gives it, is written where the format holds it.
how = struct('Metadata', metadata);
if ~isempty(options.pngCompression)
    how.PngCompression = options.pngCompression;
end
if ~isempty(options.tiffCompression)
    how.TiffCompression = options.tiffCompression;
end
[status, why] = VelkorFiles_interface_mex('write', file, img, options.quality, options.overwrite, how);
end
