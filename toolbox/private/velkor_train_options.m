function opts = velkor_train_options(args)
% The options of velkor_train, from the inputs after IMAGES and SCALE
% (ARGS: none, one struct, or name-value pairs): every option the caller
% left out at its default, names in the options' own letter case, numbers
% as double, each one checked, with every stage's filters and hash width.
% Raises 'velkor:badOption' with a sentence that names the option.
options = velkor_option_struct(args);
opts = struct('side', 5, 'stride', 1, 'margin', 0, 'hashBits', 6, ...
              'anchorsPerBucket', 4, 'maxPatches', 2e6, 'minContrast', 0.004, ...
              'minPerAnchor', 200, 'lambda', 1e-3, 'prior', 50, 'iterations', 15, ...
              'refinements', 2, 'filters', [], 'seed', 1, 'verbose', true, ...
              'stages', 1, 'stageOptions', {{}}, ...
              'backProjection', struct('iterations', 0, 'step', 1), 'threads', []);
known = fieldnames(opts);
given = fieldnames(options);
for k = 1:numel(given)
    name = velkor_option_name(given{k}, known, 'an option');
    opts.(name) = options.(given{k});
    if strcmp(name, 'threads')
        % The rule and the sentences of velkor_upscale's option.
        opts.threads = velkor_threads_option({'Threads', opts.threads}, 'velkor_train');
    end
end
opts = velkor_check_values(opts, setdiff(known, {'stageOptions', 'backProjection', 'threads'}), ...
                           @(n) sprintf('option "%s"', n));
if ~islogical(opts.verbose) && ~isnumeric(opts.verbose) || ~isscalar(opts.verbose) || ...
        ~(opts.verbose == 0 || opts.verbose == 1)
    error('velkor:badOption', 'velkor_train: option "verbose" must be true or false.');
end
opts.verbose = logical(opts.verbose);
if ~iscell(opts.stageOptions) || numel(opts.stageOptions) > opts.stages
    error('velkor:badOption', 'velkor_train: option "stageOptions" must be a cell array of at most "stages" structs.');
end
perStage = velkor_per_stage_options();
for s = 1:numel(opts.stageOptions)
    so = opts.stageOptions{s};
    if isempty(so)
        continue;
    end
    if ~isstruct(so) || ~isscalar(so)
        error('velkor:badOption', 'velkor_train: stageOptions{%d} must be a struct.', s);
    end
    names = fieldnames(so);
    fixed = struct();
    for k = 1:numel(names)
        name = velkor_option_name(names{k}, perStage, sprintf('an option of a stage (in stageOptions{%d})', s));
        fixed.(name) = so.(names{k});
    end
    opts.stageOptions{s} = velkor_check_values(fixed, setdiff(fieldnames(fixed), {'backProjection'}), ...
                                               @(n) sprintf('option "stageOptions{%d}.%s"', s, n));
end
velkor_check_rounds(opts.backProjection, 'backProjection');
for s = 1:numel(opts.stageOptions)
    if isstruct(opts.stageOptions{s}) && isfield(opts.stageOptions{s}, 'backProjection')
        velkor_check_rounds(opts.stageOptions{s}.backProjection, sprintf('stageOptions{%d}.backProjection', s));
    end
end
for s = 1:opts.stages
    velkor_stage_options(opts, s);     % checks each stage's filters and hash width
end
end


function options = velkor_option_struct(args)
% The options of the call: none, one struct, or name-value pairs.
if isempty(args)
    options = struct();
elseif numel(args) == 1
    options = args{1};
    if ~isstruct(options) || ~isscalar(options)
        error('velkor:badOption', 'velkor_train: OPTIONS must be a scalar struct, or give name-value pairs.');
    end
else
    if mod(numel(args), 2) ~= 0 || ~all(cellfun(@ischar, args(1:2:end)))
        error('velkor:badOption', 'velkor_train: options must be given as name-value pairs (a name, then its value).');
    end
    options = struct();
    for k = 1:2:numel(args)
        if ~isvarname(args{k})
            error('velkor:badOption', 'velkor_train: "%s" is not the name of an option.', args{k});
        end
        options.(args{k}) = args{k + 1};
    end
end
end

function name = velkor_option_name(given, known, kind)
% The option's own name for a name given in any letter case.
k = find(strcmpi(given, known), 1);
if isempty(k)
    error('velkor:badOption', 'velkor_train: "%s" is not %s; the options are %s.', given, kind, ...
          strjoin(known(:)', ', '));
end
name = known{k};
end

function opts = velkor_check_values(opts, names, label)
% The range of every option in NAMES that OPTS holds; LABEL(name) is how
% the message calls the option. The numbers come back as double, so that
% an option given as an integer class (int8(12)) does not saturate in the
% arithmetic of training.
%   whole numbers: name, lowest, highest
wholes = {'side', 2, 32; 'stride', 1, 2 ^ 31 - 1; 'margin', 0, 2 ^ 31 - 1; 'hashBits', 0, 30; ...
          'anchorsPerBucket', 1, 2 ^ 31 - 1; 'maxPatches', 1, 2 ^ 53; 'minPerAnchor', 1, 2 ^ 53; ...
          'iterations', 0, 2 ^ 31 - 1; 'refinements', 0, 1000; 'seed', 0, 2 ^ 32 - 1; 'stages', 1, 100};
%   real numbers: name, lowest, whether the lowest is allowed
reals = {'minContrast', 0, true; 'lambda', 0, false; 'prior', 0, true};
for k = 1:size(wholes, 1)
    [name, lo, hi] = wholes{k, :};
    if ~any(strcmp(names, name)) || ~isfield(opts, name)
        continue;
    end
    v = opts.(name);
    if ~isnumeric(v) || ~isscalar(v) || ~isreal(v) || ~isfinite(v) || v ~= fix(v) || v < lo || v > hi
        if hi == 2 ^ 31 - 1 || hi == 2 ^ 53     % no upper bound worth naming
            bounds = sprintf('of at least %d', lo);
        else
            bounds = sprintf('in %d..%d', lo, hi);
        end
        error('velkor:badOption', 'velkor_train: %s must be a whole number %s%s.', label(name), bounds, ...
              velkor_shown(v));
    end
    check_full(v, label(name));
    opts.(name) = double(v);
end
for k = 1:size(reals, 1)
    [name, lo, closed] = reals{k, :};
    if ~any(strcmp(names, name)) || ~isfield(opts, name)
        continue;
    end
    v = opts.(name);
    if ~isnumeric(v) || ~isscalar(v) || ~isreal(v) || ~isfinite(v) || v < lo || (~closed && v == lo)
        if closed
            bounds = sprintf('at least %g', lo);
        else
            bounds = sprintf('above %g', lo);
        end
        error('velkor:badOption', 'velkor_train: %s must be a finite number %s%s.', label(name), bounds, ...
              velkor_shown(v));
    end
    check_full(v, label(name));
    opts.(name) = double(v);
end
if any(strcmp(names, 'filters')) && isfield(opts, 'filters') && ~isempty(opts.filters)
    f = opts.filters;
    if ~isnumeric(f) || ~isreal(f) || ~all(isfinite(f(:)))
        error('velkor:badOption', 'velkor_train: %s must be a real, finite 3 x side^2 array.', label('filters'));
    end
    check_full(f, label('filters'));
    % The model keeps the bank in single precision, which must hold it.
    if any(abs(double(f(:))) > double(realmax('single')))
        error('velkor:badOption', ['velkor_train: %s must hold values within the range of single precision, ' ...
                                   '-3.4028e+38 .. 3.4028e+38.'], label('filters'));
    end
end
end

function check_full(v, label)
% The modules take no sparse array, and single() cannot convert one.
if issparse(v)
    error('velkor:badOption', 'velkor_train: %s must be a full array, not sparse.', label);
end
end

function shown = velkor_shown(v)
% " (it is V)" for a numeric scalar, else nothing.
if isnumeric(v) && isscalar(v) && isreal(v)
    shown = sprintf(' (it is %g)', v);
else
    shown = '';
end
end

function velkor_check_rounds(bp, name)
% Rounds of back-projection: a struct with a whole number of iterations in
% 0..1000 and a finite step that single precision holds, as the module
% accepts them.
if ~isstruct(bp) || ~isscalar(bp) || ~isequal(sort(fieldnames(bp)), {'iterations'; 'step'})
    error('velkor:badOption', 'velkor_train: option "%s" must be a struct with fields "iterations" and "step".', name);
end
if ~isnumeric(bp.iterations) || ~isscalar(bp.iterations) || ~isreal(bp.iterations) || bp.iterations < 0 || ...
        bp.iterations > 1000 || bp.iterations ~= fix(bp.iterations)
    error('velkor:badOption', 'velkor_train: %s.iterations must be a whole number in 0..1000.', name);
end
check_full(bp.iterations, sprintf('%s.iterations', name));
if ~isnumeric(bp.step) || ~isscalar(bp.step) || ~isreal(bp.step) || ~isfinite(bp.step)
    error('velkor:badOption', 'velkor_train: %s.step must be a finite real scalar.', name);
end
check_full(bp.step, sprintf('%s.step', name));
if abs(double(bp.step)) > double(realmax('single'))
    error('velkor:badOption', ['velkor_train: %s.step must lie within the range of single precision, ' ...
                               '-3.4028e+38 .. 3.4028e+38 (it is %g).'], name, double(bp.step));
end
end

function names = velkor_per_stage_options()
% The options that each stage of a cascade may set for itself.
names = {'side'; 'stride'; 'margin'; 'hashBits'; 'anchorsPerBucket'; 'maxPatches'; ...
         'minContrast'; 'minPerAnchor'; 'lambda'; 'prior'; 'iterations'; 'refinements'; 'filters'; ...
         'backProjection'};
end
