function file = velkor_default_model_file(scale, caller, name)
% The file of the shipped model NAME (default 'default') for a whole scale
% factor. An unknown name and a scale that NAME has no file for raise
% 'velkor:noModel'; both sentences list what there is.
if nargin < 2
    caller = 'velkor_load_model';
end
if nargin < 3
    name = 'default';
end
velkor_check_scale(scale, caller);
pattern = velkor_model_pattern(name, caller);
% The installed Octave package keeps models/ beside the toolbox's files,
% the repository beside toolbox/.
toolboxDir = fileparts(fileparts(mfilename('fullpath')));
folders = {fullfile(toolboxDir, 'models'), fullfile(fileparts(toolboxDir), 'models')};
for k = 1:numel(folders)
    file = fullfile(folders{k}, sprintf(pattern, scale));
    if exist(file, 'file')
        return;
    end
end
error('velkor:noModel', 'There is no %s model for scale %g (looked for %s); the %s models are %s.', ...
      name, scale, file, name, velkor_scales_shipped(folders, pattern));
end

function pattern = velkor_model_pattern(name, caller)
[names, patterns] = velkor_shipped_models();
k = [];
if ischar(name) && isrow(name)
    k = find(strcmpi(name, names), 1);
end
if isempty(k)
    shown = '';
    if ischar(name) && isrow(name)
        shown = sprintf(' named "%s"', name);
    end
    error('velkor:noModel', '%s: there is no shipped model%s; the shipped models are %s.', caller, shown, ...
          velkor_list_words(cellfun(@(n) ['"' n '"'], names, 'UniformOutput', false)));
end
pattern = patterns{k};
end

function text = velkor_scales_shipped(folders, pattern)
% The scales that have a file of PATTERN in FOLDERS, as "x2, x3 and x4".
scales = [];
for k = 1:numel(folders)
    listing = dir(fullfile(folders{k}, strrep(pattern, '%d', '*')));
    for f = 1:numel(listing)
        s = sscanf(listing(f).name, pattern);
        if isscalar(s) && strcmp(sprintf(pattern, s), listing(f).name)
            scales(end + 1) = s; %#ok<AGROW>
        end
    end
end
scales = unique(scales);
if isempty(scales)
    text = 'none';
else
    text = velkor_list_words(arrayfun(@(s) sprintf('x%d', s), scales, 'UniformOutput', false));
end
end
