function [names, patterns] = velkor_shipped_models()
% The shipped models by name, and for each name the pattern of its file
% names under models/ (one file per scale: sprintf(PATTERN, SCALE)), in the
% order of models/shipped_models.txt, the one list of them. The whole-image
% module reads it, as the command-line program does, with the core's one
% reader of it; where no module can be loaded (MATLAB without a compiler)
% the list is read here, and read again when the file changes on disk.
% velkor_default_model_file finds a file through it.
persistent cache
% The installed Octave package keeps models/ beside the toolbox's files,
% the repository beside toolbox/ (as velkor_default_model_file looks).
toolboxDir = fileparts(fileparts(mfilename('fullpath')));
candidates = {fullfile(toolboxDir, 'models', 'shipped_models.txt'), ...
              fullfile(fileparts(toolboxDir), 'models', 'shipped_models.txt')};
if exist('VelkorUpscale_interface_mex') == 3 %#ok<EXIST>
    folders = cellfun(@fileparts, candidates, 'UniformOutput', false);
    try
        [names, patterns] = VelkorUpscale_interface_mex('shippedModels', strjoin(folders, char(10)));
    catch err
        velkor_model_refusal(err);
    end
    if ~isempty(names)
        names = strsplit(names, char(10));
        patterns = strsplit(patterns, char(10));
        return;
    end
end
file = velkor_first_file(candidates);
if isempty(file)
    error('velkor:noModel', 'The list of shipped models is in neither of the model folders (looked for %s and %s).', ...
          candidates{:});
end
listing = dir(file);
stamp = [listing.datenum, listing.bytes];
if isstruct(cache) && strcmp(cache.file, file) && isequal(cache.stamp, stamp)
    names = cache.names;
    patterns = cache.patterns;
    return;
end
lines = strsplit(fileread(file), {sprintf('\r\n'), sprintf('\n')});
names = {};
patterns = {};
for k = 1:numel(lines)
    line = strtrim(lines{k});
    if isempty(line) || line(1) == '#'
        continue;
    end
    parts = regexp(line, '^([a-z][a-z0-9_-]*)\s+([A-Za-z0-9_.-]*%d[A-Za-z0-9_.-]*\.mat)$', 'tokens', 'once');
    if isempty(parts)
        error('velkor:badModel', ['Line %d of the list of shipped models %s must be a name and the pattern of ' ...
                                  'its file names, such as "default velkor_x%%d.mat".'], k, file);
    end
    names{end + 1} = parts{1}; %#ok<AGROW>
    patterns{end + 1} = parts{2}; %#ok<AGROW>
end
if isempty(names)
    error('velkor:badModel', 'The list of shipped models %s names no model.', file);
end
cache = struct('file', file, 'stamp', stamp, 'names', {names}, 'patterns', {patterns});
end
