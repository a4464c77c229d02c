function threads = velkor_threads_option(options, caller)
% The value of the name-value option 'Threads' (case-insensitive) among
% OPTIONS, a cell array of names and values; [] when it is not given. The
% count must be a whole number from 1 to the most the modules take (the
% first of the limits that their "info" gives).
threads = [];
seen = {};
if mod(numel(options), 2) ~= 0
    error('velkor:badOption', '%s: options come in pairs of a name and a value.', caller);
end
for k = 1:2:numel(options)
    name = options{k};
    if ~ischar(name) || ~strcmpi(name, 'Threads')
        if ischar(name)
            shown = name;
        else
            shown = class(name);
        end
        error('velkor:badOption', '%s: unknown option "%s"; the only option is "Threads".', caller, shown);
    end
    seen = velkor_option_once(seen, name, caller);
    v = options{k + 1};
    velkor_require_mex('VelkorUpscale_interface_mex');
    [~, ~, ~, ~, ~, limits] = VelkorUpscale_interface_mex('info');
    most = limits(1);
    if ~isnumeric(v) || ~isscalar(v) || ~isreal(v) || ~isfinite(v) || v ~= fix(v) || v < 1 || v > most
        error('velkor:badOption', '%s: option "Threads" must be a whole number from 1 to %d.', caller, most);
    end
    % The module takes no sparse count.
    if issparse(v)
        error('velkor:badOption', '%s: option "Threads" must be a full scalar, not sparse.', caller);
    end
    threads = double(v);
end
end
