function [options, rest] = velkor_folder_options(args)
% The options of velkor_upscale_folder among ARGS, a cell array of names and
% values, names in any letter case, each at most once: 'Format' (an
% extension of a format of the file layer, lower case and without a dot;
% '' to keep each input's extension), 'Overwrite' and 'Recursive' (true or
% false), 'Progress' (true or false; [] when not given: shown only where
% it can be seen), 'Quality' (the JPEG and WebP quality 1..100; [] for the
% file layer's own), 'PngCompression' (zlib's level 0..9) and
% 'TiffCompression' ('none', 'lzw', 'deflate' or 'packbits'), both [] for
% the file layer's own. REST holds the pairs of velkor_upscale's options, in their
% order, for velkor_upscale, which checks their values; any other name is
% refused with a sentence that lists the options.
options = struct('format', '', 'overwrite', false, 'progress', [], 'quality', [], 'recursive', false, ...
                 'pngCompression', [], 'tiffCompression', []);
rest = {};
if mod(numel(args), 2) ~= 0
    error('velkor:badOption', 'velkor_upscale_folder: options come in pairs of a name and a value.');
end
own = {'Format', 'Overwrite', 'PngCompression', 'Progress', 'Quality', 'Recursive', 'TiffCompression'};
passed = velkor_upscale_option_names();
seen = {};
for k = 1:2:numel(args)
    name = args{k};
    value = args{k + 1};
    if isa(name, 'string') && isscalar(name)
        name = char(name);
    end
    if ~ischar(name) || ~any(strcmpi(name, [own, passed]))
        if ischar(name)
            shown = name;
        else
            shown = class(name);
        end
        quote = @(names) cellfun(@(n) ['"' n '"'], names, 'UniformOutput', false);
        error('velkor:badOption', ...
              'velkor_upscale_folder: unknown option "%s"; its options are %s, and those of velkor_upscale, %s.', ...
              shown, velkor_list_words(quote(own)), velkor_list_words(quote(passed)));
    end
    seen = velkor_option_once(seen, name, 'velkor_upscale_folder');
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
        case 'recursive'
            options.recursive = true_or_false(value, 'Recursive');
        case 'quality'
            if ~isnumeric(value) || ~isscalar(value) || ~isreal(value) || issparse(value) || ...
                    ~(value >= 1 && value <= 100 && value == fix(value))
                error('velkor:badOption', ...
                      'velkor_upscale_folder: option "Quality" must be a whole number from 1 to 100 (the JPEG quality).');
            end
            options.quality = double(value);
        case 'pngcompression'
            if ~isnumeric(value) || ~isscalar(value) || ~isreal(value) || issparse(value) || ...
                    ~(value >= 0 && value <= 9 && value == fix(value))
                error('velkor:badOption', ...
                      'velkor_upscale_folder: option "PngCompression" must be a whole number from 0 to 9 (zlib''s level).');
            end
            options.pngCompression = double(value);
        case 'tiffcompression'
            kinds = {'none', 'lzw', 'deflate', 'packbits'};
            if isa(value, 'string') && isscalar(value)
                value = char(value);
            end
            if ~ischar(value) || size(value, 1) ~= 1 || ~any(strcmpi(value, kinds))
                error('velkor:badOption', ...
                      'velkor_upscale_folder: option "TiffCompression" must be ''none'', ''lzw'', ''deflate'' or ''packbits''.');
            end
            options.tiffCompression = lower(value);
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
