function extensions = velkor_folder_formats()
% The file extensions (lower case, without the dot) of the image formats
% that velkor_upscale_folder reads and writes: those of the table of the
% file layer, which the module VelkorFiles_interface_mex gives.
velkor_require_mex('VelkorFiles_interface_mex');
extensions = VelkorFiles_interface_mex('formats');
end
