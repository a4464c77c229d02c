classdef VelkorInstance < handle
    %VELKORINSTANCE The native instance that Velkor, VelkorSuperRes and VelkorUpscaler hold.
    %   The base class of the three toolbox classes: it holds the handle of
    %   one instance of a MEX module and ends that instance once, when the
    %   object is deleted or cleared. Make objects of the classes, not of
    %   this one.
    %
    %   Methods:
    %     X.delete()   ends the instance (also when X is cleared); calling
    %                  it twice is harmless
    %     disp(X)      what the instance is; for a deleted one, that its
    %                  methods raise the error 'velkor:deleted'
    %
    %   A method of a deleted instance raises the error 'velkor:deleted'.
    %   An object kept after the toolbox has left the path ("pkg unload
    %   velkor", "pkg uninstall velkor", rmpath of the toolbox folder) can
    %   no longer reach the toolbox's functions: its methods and disp raise
    %   the error 'velkor:unloaded' until the toolbox is on the path again;
    %   deleting it still ends its instance.
    %
    %   See also VELKOR, VELKORSUPERRES, VELKORUPSCALER.

    % Public and hidden, not private: "clear functions" drops the class
    % definition, and a private property of an object made before it can
    % no longer be reached by the object's own methods (delete included).
    properties (Hidden)
        mexHandle = [];   % uint64 handle of the module instance; empty when none
        % The module as a function handle, taken when the instance is made:
        % the instance is ended even when the module has left the path by
        % then (as after "pkg unload velkor").
        mexModule = [];
    end

    methods
        function disp(obj)
            %DISP What the instance is, and whether it has been deleted.
            if ~isscalar(obj)
                fprintf('  %s array of %s objects\n', mat2str(size(obj)), class(obj));
                return;
            end
            obj.requireToolbox();
            obj.show();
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
                obj.mexModule('delete', h);
            end
        end
    end

    % Hidden rather than private or protected, for the reason given at the
    % properties.
    methods (Hidden)
        function attach(obj, module, h)
            % Take the instance H of MODULE (a function handle), made by
            % the subclass's constructor.
            obj.mexModule = module;
            obj.mexHandle = h;
        end

        function h = liveHandle(obj)
            % The handle of the instance; the error 'velkor:deleted' once
            % it has been ended, 'velkor:unloaded' once the toolbox has
            % left the path.
            obj.requireToolbox();
            if isempty(obj.mexHandle)
                error('velkor:deleted', 'This %s instance has been deleted.', class(obj));
            end
            h = obj.mexHandle;
        end

        function requireToolbox(obj)
            % The error 'velkor:unloaded' when the toolbox's folder is no
            % longer on the path: the class stays in memory with the
            % object, but the functions its methods call (those of the
            % toolbox's private folder, the modules) cannot be found. One
            % of the toolbox's own functions stands for the folder (a
            % lookup of a few microseconds).
            if exist('velkor_upscale', 'file') == 0
                error('velkor:unloaded', ...
                      ['This %s object outlived the Velkor toolbox, which has left the path (pkg unload ' ...
                       'velkor, pkg uninstall velkor or rmpath); put the toolbox on the path again ' ...
                       '(pkg load velkor, or addpath and velkor_setup) to use it, or make a new object ' ...
                       'then.'], class(obj));
            end
        end

        function show(obj)
            % The lines of disp before the deleted one; each class says
            % what it holds.
            fprintf('  %s\n', class(obj));
        end
    end
end
