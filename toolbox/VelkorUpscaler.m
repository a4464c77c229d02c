classdef VelkorUpscaler < VelkorInstance
    %VELKORUPSCALER The whole upscaling job in native code (wraps the MEX module VelkorUpscale_interface_mex).
    %   U = VELKORUPSCALER(MODEL) builds the upscaler from a model struct, as
    %   returned by VELKOR_TRAIN or VELKOR_LOAD_MODEL (checked first); the
    %   factor is MODEL.scale. Every stage of a cascade runs, then the
    %   model's back-projection, as in VELKOR_UPSCALE.
    %   U = VELKORUPSCALER(FILE) loads the model from a .mat file.
    %   U = VELKORUPSCALER(SCALE) loads the default model of that scale.
    %   U = VELKORUPSCALER(..., 'Threads', N) runs its jobs on at most N
    %   threads (1..1024) instead of all cores.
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
                error('velkor:usage', 'Usage: U = VelkorUpscaler(model), VelkorUpscaler(file) or VelkorUpscaler(scale).');
            end
            threads = velkor_threads_option(varargin, 'VelkorUpscaler');
            if ischar(model)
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
