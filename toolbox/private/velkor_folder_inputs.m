function [files, listed, subs, left] = velkor_folder_inputs(in, recursive, out)
% The image files velkor_upscale_folder is to upscale: those of the folder
% IN whose extension names a format of the file layer, in any letter case,
% in the order of their names; or the files of the cell array IN, as they
% are listed. LISTED is true for a cell array.
% With RECURSIVE, the files of IN's subfolders at every depth too: a
% folder's own files first, then those of each of its subfolders, in the
% order of the subfolders' names. A folder reached a second time (through
% a link) and the output folder OUT, when it is inside IN, are passed
% over. SUBS holds, for each file, the path of its folder relative to IN
% ('' for IN itself and for listed files), for the outputs to mirror.
% LEFT is the number of subfolders of IN left alone without RECURSIVE
% (the output folder not counted).
listed = iscell(in);
subs = {};
left = 0;
if listed
    if ~all(cellfun(@(f) ischar(f) && size(f, 1) == 1, in(:)))
        error('velkor:usage', 'velkor_upscale_folder: the input must be a folder name or a cell array of file names.');
    end
    if recursive
        error('velkor:badOption', ...
              'velkor_upscale_folder: option "Recursive" walks the subfolders of a folder; the input is a list of files.');
    end
    files = reshape(in, 1, []);
    subs = repmat({''}, size(files));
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
skip = {};
if ischar(out) && isrow(out) && isfolder(out)
    skip = {velkor_folder_canonical(out)};
end
extensions = velkor_folder_formats();
files = {};
pending = {''};
seen = {};
while ~isempty(pending)
    sub = pending{1};
    pending(1) = [];
    folder = fullfile(in, sub);
    here = velkor_folder_canonical(folder);
    if any(strcmp(seen, here))
        continue;
    end
    seen{end + 1} = here; %#ok<AGROW>
    list = dir(folder);
    names = sort({list(~[list.isdir]).name});
    [~, ~, exts] = cellfun(@fileparts, names, 'UniformOutput', false);
    exts = cellfun(@(e) lower(e(min(2, end):end)), exts, 'UniformOutput', false);
    names = names(ismember(exts, extensions));
    files = [files, cellfun(@(f) fullfile(folder, f), names, 'UniformOutput', false)]; %#ok<AGROW>
    subs = [subs, repmat({sub}, size(names))]; %#ok<AGROW>
    folders = sort({list([list.isdir]).name});
    folders = folders(~ismember(folders, {'.', '..'}));
    inner = cellfun(@(f) fullfile(sub, f), folders, 'UniformOutput', false);
    inner = inner(~cellfun(@(f) any(strcmp(skip, velkor_folder_canonical(fullfile(in, f)))), inner));
    if ~recursive
        left = numel(inner);
        break;
    end
    % Depth first, in the order of the names: a folder's subfolders come
    % before the folders after it.
    pending = [inner, pending]; %#ok<AGROW>
end
end
