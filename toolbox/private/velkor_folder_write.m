function [status, why] = velkor_folder_write(img, file, overwrite, quality, metadata)
% Write IMG (uint8 or uint16, grey, RGB or RGBA) to FILE through the file
% layer (VelkorFiles_interface_mex), in the format FILE's extension names
% and at the JPEG quality QUALITY (1..100; [] for the layer's own): into a new temporary file beside it,
% checked and synced, then put in place at once; without OVERWRITE only
% when FILE does not exist. STATUS is 'written', 'exists' (nothing was
% written) or 'failed', with WHY the layer's sentence. Nothing is left but
% FILE: a failed or interrupted write removes its temporary file and
% leaves a file that was at FILE as it was. METADATA, as velkor_folder_read
% gives it, is written where the format holds it.
[status, why] = VelkorFiles_interface_mex('write', file, img, quality, overwrite, struct('Metadata', metadata));
end
