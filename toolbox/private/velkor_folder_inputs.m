function [files, listed] = velkor_folder_inputs(in)
% The image files velkor_upscale_folder is to upscale: those of the folder
% IN whose extension names a format of the file layer, in any letter case, in the order of
% their names; or the files of the cell array IN, as they are listed.
% LISTED is true for a cell array.
listed = iscell(in);
if listed
    if ~all(cellfun(@(f) ischar(f) && size(f, 1) == 1, in(:)))
        error('velkor:usage', 'velkor_upscale_folder: the input must be a folder name or a cell array of file names.');
    end
    files = reshape(in, 1, []);
    return;
end
if ~ischar(in) || size(in, 1) ~= 1
    error('velkor:usage', 'velkor_upscale_folder: the input must be a folder name or a cell array of file names.');
end
if ~isfolder(in)
    if isfile(in)
        error('velkor:badFolder', ...
              'velkor_upscale_folder: the input "%s" is a file, not a folder; give files as a cell array of names.', in);
    end
    error('velkor:badFolder', 'velkor_upscale_folder: the input folder "%s" does not exist.', in);
end
list = dir(in);
list = list(~[list.isdir]);
names = sort({list.name});
[~, ~, exts] = cellfun(@fileparts, names, 'UniformOutput', false);
exts = cellfun(@(e) lower(e(min(2, end):end)), exts, 'UniformOutput', false);
names = names(ismember(exts, velkor_folder_formats()));
files = cellfun(@(f) fullfile(in, f), names, 'UniformOutput', false);
end
