function [options, rest] = velkor_folder_options(args)
% The options of velkor_upscale_folder among ARGS, a cell array of names and
% values: 'Format' (an extension of a format of the file layer, lower
% case and without a dot;
% '' to keep each input's extension), 'Overwrite' and 'Progress' (true or
% false), names in any letter case. REST holds every other pair, in its
% order, for velkor_upscale, which checks them.
options = struct('format', '', 'overwrite', false, 'progress', true);
rest = {};
if mod(numel(args), 2) ~= 0
    error('velkor:badOption', 'velkor_upscale_folder: options come in pairs of a name and a value.');
end
for k = 1:2:numel(args)
    name = args{k};
    value = args{k + 1};
    if ~ischar(name)
        rest(end + 1:end + 2) = {name, value};
        continue;
    end
    switch lower(name)
        case 'format'
            if ~ischar(value) || isempty(value) || size(value, 1) ~= 1
                error('velkor:badOption', ...
                      'velkor_upscale_folder: option "Format" must be the name of an image format, such as ''png''.');
            end
            format = lower(value);
            if format(1) == '.'
                format = format(2:end);
            end
            formats = velkor_folder_formats();
            if ~any(strcmp(format, formats))
                error('velkor:badOption', ...
                      'velkor_upscale_folder: option "Format" names "%s", a format velkor_upscale_folder does not write (it writes %s).', ...
                      value, strjoin(formats, ', '));
            end
            options.format = format;
        case 'overwrite'
            options.overwrite = true_or_false(value, 'Overwrite');
        case 'progress'
            options.progress = true_or_false(value, 'Progress');
        otherwise
            rest(end + 1:end + 2) = {name, value};
    end
end
end

function value = true_or_false(value, name)
if ~(islogical(value) || isnumeric(value)) || ~isscalar(value) || ~isreal(value) || issparse(value) || ...
        ~(value == 0 || value == 1)
    error('velkor:badOption', 'velkor_upscale_folder: option "%s" must be true or false.', name);
end
value = logical(value);
end
