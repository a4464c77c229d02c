classdef VelkorUpscaler < VelkorInstance
    %VELKORUPSCALER The whole upscaling job in native code (wraps the MEX module VelkorUpscale_interface_mex).
    %   U = VELKORUPSCALER(MODEL) builds the upscaler from a model struct, as
    %   returned by VELKOR_TRAIN or VELKOR_LOAD_MODEL (checked first); the
    %   factor is MODEL.scale. Every stage of a cascade runs, then the
    %   model's back-projection, as in VELKOR_UPSCALE.
    %   U = VELKORUPSCALER(FILE) loads the model from a .mat file.
    %   U = VELKORUPSCALER(SCALE) loads the default model of that scale.
    %   U = VELKORUPSCALER(NAME) loads the shipped model NAME ('fast',
    %   'default' or 'best', in any letter case; see VELKOR_UPSCALE's option
    %   'Model') for scale 2, the one scale every shipped model has, as
    %   VELKOR_UPSCALE(IMG, 2, 'Model', NAME) uses it; a shipped name is
    %   taken as such, not as a file name, as the option 'Model' takes it.
    %   U = VELKORUPSCALER(NAME, 'Scale', S) loads it for the whole scale
    %   factor S instead (the form VELKOR_LOAD_MODEL(S, NAME) loads).
    %   U = VELKORUPSCALER(..., 'Threads', N) runs its jobs on at most N
    %   threads (1..1024) instead of all cores.
    %
    %   Errors: 'velkor:usage' (no model), 'velkor:badOption' (an unknown
    %   option, one given twice, 'Scale' with anything but a shipped name),
    %   'velkor:noModel' (no file of the shipped model for that scale), the
    %   errors of VELKOR_LOAD_MODEL and of the model's checks.
    %
    %   Methods:
    %     img2 = U.upscale(img)    what VELKOR_UPSCALE(IMG, MODEL) returns:
    %                              IMG grey, RGB or RGBA of any class that
    %                              VELKOR_UPSCALE takes; IMG2 SCALE times
    %                              its size, of its class and range
    %     big = U.enlarge(plane)   the bicubic enlargement alone of an M x N
    %                              single plane, as the upscaler does it
    %     U.delete()               ends the instance (also when U is
    %                              cleared); calling it twice is harmless
    %
    %   Keeping one upscaler for many images saves loading and building the
    %   model each time. VELKOR_UPSCALE keeps one per default model by itself.
    %
    %   Example:
    %       U = VelkorUpscaler(2);
    %       for k = 1:numel(files)
    %           imwrite(U.upscale(imread(files{k})), sprintf('x2_%d.png', k));
    %       end
    %       delete(U);
    %
    %   See also VELKOR_UPSCALE, VELKOR_LOAD_MODEL, VELKORSUPERRES.

    % Public and hidden, for the reason given at the properties of VelkorInstance.
    properties (Hidden)
        % What disp shows: the model's summary (velkor_model_summary), the
        % model's origin and the 'Threads' option ([] for all cores).
        shown = struct('model', [], 'source', '', 'threads', []);
    end

    methods
        function obj = VelkorUpscaler(model, varargin)
            velkor_require_mex('VelkorUpscale_interface_mex');
            if nargin < 1
                error('velkor:usage', ['Usage: U = VelkorUpscaler(model), VelkorUpscaler(file), VelkorUpscaler(scale) or ' ...
                       'VelkorUpscaler(name) for a shipped model.']);
            end
            [threads, scale] = velkor_upscaler_options(varargin);
            if isa(model, 'string') && isscalar(model)
                model = char(model);
            end
            shipped = ischar(model) && isrow(model) && any(strcmpi(model, velkor_shipped_models()));
            if ~isempty(scale) && ~shipped
                error('velkor:badOption', ['VelkorUpscaler: option "Scale" goes with the name of a shipped ' ...
                                           'model (%s); a model struct or file has its own scale.'], ...
                      velkor_list_words(cellfun(@(n) ['"' n '"'], velkor_shipped_models(), 'UniformOutput', false)));
            end
            if shipped
                if isempty(scale)
                    scale = 2;
                end
                source = velkor_default_model_file(scale, 'VelkorUpscaler', lower(model));
                model = velkor_load_model(source);
            elseif ischar(model)
                source = model;
                model = velkor_load_model(model);
            elseif isnumeric(model) && isscalar(model)
                model = velkor_load_model(model);
                source = velkor_default_model_file(model.scale);
            else
                source = 'a model struct';
            end
            % The module checks the model as it builds the upscaler.
            obj.attach(@VelkorUpscale_interface_mex, velkor_new_upscaler(model, 'VelkorUpscaler'));
            if ~isempty(threads)
                VelkorUpscale_interface_mex('threads', obj.mexHandle, threads);
            end
            obj.shown = struct('model', velkor_model_summary(model), 'source', source, ...
                               'threads', threads);
        end

        function img2 = upscale(obj, img)
            %UPSCALE What VELKOR_UPSCALE(IMG, MODEL) returns, with this upscaler's model.
            obj.liveHandle();
            if nargin < 2
                error('velkor:usage', 'Usage: img2 = U.upscale(img).');
            end
            img2 = velkor_run_upscale(obj, img, 'VelkorUpscaler.upscale');
        end

        function big = enlarge(obj, plane)
            %ENLARGE The bicubic enlargement alone of PLANE (M x N single), as the upscaler makes it.
            h = obj.liveHandle();
            if nargin < 2
                error('velkor:usage', 'Usage: big = U.enlarge(plane).');
            end
            velkor_check_array(plane, 'VelkorUpscaler.enlarge', 'PLANE', [NaN, NaN], 'one image plane');
            big = VelkorUpscale_interface_mex('enlarge', h, plane);
        end
    end

    % Hidden rather than private, for the reason given in VelkorInstance:
    % what disp shows, and the steps that velkor_train takes with an
    % upscaler it owns.
    methods (Hidden)
        function show(obj)
            % The model, its origin and the threads setting.
            m = obj.shown.model;
            stageWord = 'stages';
            if numel(m.stages) == 1
                stageWord = 'stage';
            end
            fprintf('  VelkorUpscaler: scale %d, %d %s, from %s\n', m.scale, numel(m.stages), ...
                    stageWord, obj.shown.source);
            velkor_show_stages(m.stages, true);
            if isempty(obj.shown.threads)
                fprintf('    threads: all cores\n');
            else
                fprintf('    threads: at most %d\n', obj.shown.threads);
            end
        end

        function img2 = run(obj, img, caller, target)
            % The job of velkor_upscale on IMG, its errors named after
            % CALLER; with a target size [ROWS COLS], resized to it.
            obj.liveHandle();
            img2 = velkor_run_upscale(obj, img, caller, target);
        end

        function out = pass(obj, img)
            % The module's job alone on IMG, of a class it takes (uint8,
            % uint16, single, double), grey or RGB: velkor_run_upscale
            % brings other classes and an alpha channel to it.
            out = VelkorUpscale_interface_mex('upscale', obj.liveHandle(), img);
        end

        function out = resize(obj, img, target)
            % The module's bicubic resize of IMG to TARGET = [ROWS COLS]
            % (the rule of imresize's bicubic, in single precision).
            out = VelkorUpscale_interface_mex('resize', obj.liveHandle(), img, target);
        end

        function setThreads(obj, threads)
            % Run the later jobs on at most THREADS threads; 0 for all cores.
            VelkorUpscale_interface_mex('threads', obj.liveHandle(), threads);
            if threads == 0
                obj.shown.threads = [];
            else
                obj.shown.threads = threads;
            end
        end

        function out = backProject(obj, up, lr, iterations, step)
            % ITERATIONS rounds of back-projection of the enlarged plane UP
            % towards the low-resolution plane LR, with STEP.
            out = VelkorUpscale_interface_mex('backProject', obj.liveHandle(), up, lr, iterations, step);
        end
    end
end

function [threads, scale] = velkor_upscaler_options(options)
% The options of the constructor: 'Threads' (velkor_threads_option checks
% its value) and 'Scale', a whole scale factor for a shipped model's name;
% names in any letter case, each at most once. [] for one not given.
threads = [];
scale = [];
seen = {};
if mod(numel(options), 2) ~= 0
    error('velkor:badOption', 'VelkorUpscaler: options come in pairs of a name and a value.');
end
for k = 1:2:numel(options)
    name = options{k};
    if isa(name, 'string') && isscalar(name)
        name = char(name);
    end
    if ~ischar(name) || ~any(strcmpi(name, {'Threads', 'Scale'}))
        if ischar(name)
            shown = name;
        else
            shown = class(name);
        end
        error('velkor:badOption', 'VelkorUpscaler: unknown option "%s"; the options are "Threads" and "Scale".', shown);
    end
    seen = velkor_option_once(seen, name, 'VelkorUpscaler');
    if strcmpi(name, 'Threads')
        threads = velkor_threads_option({'Threads', options{k + 1}}, 'VelkorUpscaler');
    else
        scale = options{k + 1};
        velkor_check_scale(scale, 'VelkorUpscaler', 'option "Scale"');
        scale = double(scale);
    end
end
end
