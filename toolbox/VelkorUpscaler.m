classdef VelkorUpscaler < handle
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

    % Public and hidden, not private: "clear functions" drops the class
    % definition, and a private property of an object made before it can
    % no longer be reached by the object's own methods (delete included).
    properties (Hidden)
        mexHandle = [];   % uint64 handle of the module instance; empty when none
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
                velkor_check_model(model, 'VelkorUpscaler');
            end
            obj.mexHandle = velkor_new_upscaler(model);
            if ~isempty(threads)
                VelkorUpscale_interface_mex('threads', obj.mexHandle, threads);
            end
            obj.shown = struct('model', velkor_model_summary(model), 'source', source, ...
                               'threads', threads);
        end

        function disp(obj)
            %DISP The model, the threads setting and whether the instance has been deleted.
            if ~isscalar(obj)
                fprintf('  %s array of VelkorUpscaler objects\n', mat2str(size(obj)));
                return;
            end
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
            if isempty(obj.mexHandle)
                fprintf('    deleted: its methods raise the error velkor:deleted\n');
            end
        end

        function delete(obj)
            %DELETE End the module instance (also when the object is cleared).
            % Ends the module instance once; later calls and a failed
            % constructor (no handle) do nothing.
            if ~isempty(obj.mexHandle)
                h = obj.mexHandle;
                obj.mexHandle = [];
                VelkorUpscale_interface_mex('delete', h);
            end
        end

        function img2 = upscale(obj, img)
            %UPSCALE What VELKOR_UPSCALE(IMG, MODEL) returns, with this upscaler's model.
            h = obj.liveHandle();
            if nargin < 2
                error('velkor:usage', 'Usage: img2 = U.upscale(img).');
            end
            img2 = velkor_run_upscale(h, img, 'VelkorUpscaler.upscale');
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

    % Hidden rather than private, for the reason given at the property.
    methods (Hidden)
        function h = liveHandle(obj)
            if isempty(obj.mexHandle)
                error('velkor:deleted', 'This VelkorUpscaler instance has been deleted.');
            end
            h = obj.mexHandle;
        end
    end
end
