function outputs = velkor_folder_output(out, in, files, listed, format, subs)
% Check the output folder OUT of velkor_upscale_folder, make it when it
% does not exist, and name the output of each of FILES in it: the file's
% name, with the extension FORMAT when it is not '', under the subfolder
% of OUT that SUBS gives for it (the path of its folder relative to IN,
% '' for OUT itself; made when the file is written). OUT must not be the
% input folder IN, nor, for a list of files (LISTED), the folder of one of
% them, so that no original is overwritten; and no two outputs may share a
% name.
if ~ischar(out) || isempty(out) || size(out, 1) ~= 1
    error('velkor:usage', 'velkor_upscale_folder: the output must be a folder name.');
end
if isfile(out)
    error('velkor:badFolder', 'velkor_upscale_folder: the output "%s" is a file, not a folder.', out);
end
if isfolder(out)
    here = velkor_folder_canonical(out);
    if ~listed && strcmp(velkor_folder_canonical(in), here)
        error('velkor:badFolder', ...
              'velkor_upscale_folder: the output folder "%s" is the input folder; give another folder, so that the originals are not overwritten.', ...
              out);
    end
    if listed
        for k = 1:numel(files)
            folder = fileparts(files{k});
            if isempty(folder)
                folder = '.';
            end
            if isfolder(folder) && strcmp(velkor_folder_canonical(folder), here)
                error('velkor:badFolder', ...
                      'velkor_upscale_folder: the output folder "%s" holds the listed file "%s"; give another folder, so that the originals are not overwritten.', ...
                      out, files{k});
            end
        end
    end
else
    % Another process may make the folder at the same time (two sessions
    % writing into one folder): a folder that exists after all is taken.
    [made, why] = mkdir(out);
    if ~made && ~isfolder(out)
        error('velkor:badFolder', 'velkor_upscale_folder: cannot create the output folder "%s": %s', out, why);
    end
end

outputs = cell(size(files));
for k = 1:numel(files)
    [~, base, ext] = fileparts(files{k});
    if ~isempty(format)
        ext = ['.' format];
    end
    outputs{k} = fullfile(out, subs{k}, [base ext]);
end
keys = outputs;
if ispc() || ismac()        % file names that differ only in letter case are one file there
    keys = lower(keys);
end
for k = 2:numel(keys)
    first = find(strcmp(keys(1:k - 1), keys{k}), 1);
    if ~isempty(first)
        error('velkor:nameClash', ...
              'velkor_upscale_folder: "%s" and "%s" would both be written to "%s"; give them different names.', ...
              files{first}, files{k}, outputs{k});
    end
end
end
