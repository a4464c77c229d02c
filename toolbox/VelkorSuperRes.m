classdef VelkorSuperRes < handle
    %VELKORSUPERRES Trained upscaler (wraps the MEX module VelkorSuperRes_interface_mex).
    %   S = VELKORSUPERRES(MODEL) builds the upscaler from a model struct, as
    %   returned by VELKOR_TRAIN or VELKOR_LOAD_MODEL; the struct is checked
    %   first (see VELKOR_LOAD_MODEL for the fields). It runs one stage: of
    %   a cascade, give one stage, MODEL.stages(K).
    %   S = VELKORSUPERRES(FILE) loads the model from a .mat file.
    %   S = VELKORSUPERRES(ANCHORS, REGRESSORS, ANCHORCOUNT, DEFAULTREGRESSOR,
    %       STRIDE, MARGIN, RESERVED, HASHCENTRES, HASHBITS, HASHTHRESHOLDS,
    %       BUCKETCOUNTS, BUCKETSTARTS, SIDE, FILTERS) takes the fourteen
    %   model values in this order, checked as the fields of a model.
    %   S = VELKORSUPERRES(SCALE) loads the default model of that scale.
    %
    %   Methods:
    %     out = S.upscaleImagePar(img)   img is an M x N real single image that
    %                                    was already interpolated to the target
    %                                    size; out (M x N single) is img plus
    %                                    the predicted detail
    %     S.delete()                     ends the instance (also when S is
    %                                    cleared); calling it twice is harmless
    %
    %   The model is checked as VELKOR_LOAD_MODEL does ('velkor:badModel'),
    %   and the image of upscaleImagePar must be M x N and finite
    %   ('velkor:badInput'); the module's own errors pass through.
    %
    %   Most users call VELKOR_UPSCALE, which does the interpolation and the
    %   colour handling around upscaleImagePar.
    %
    %   Example:
    %       S = VelkorSuperRes(velkor_load_model('models/velkor_x2.mat'));
    %       lr = single(imread('photo.png')) / 255;     % grey image
    %       hr = S.upscaleImagePar(single(imresize(double(lr), 2, 'bicubic')));
    %
    %   See also VELKOR_UPSCALE, VELKOR_LOAD_MODEL, VELKOR_TRAIN, VELKOR.

    % Public and hidden, not private: "clear functions" drops the class
    % definition, and a private property of an object made before it can
    % no longer be reached by the object's own methods (delete included).
    properties (Hidden)
        mexHandle = [];   % uint64 handle of the module instance; empty when none
        % What disp shows: the stage's summary (velkor_model_summary); its
        % scale is empty when the fourteen values were given, which hold none.
        shown = [];
    end

    methods
        function obj = VelkorSuperRes(varargin)
            velkor_require_mex('VelkorSuperRes_interface_mex');
            if nargin == 1
                model = varargin{1};
                if ischar(model) || (isnumeric(model) && isscalar(model))
                    model = velkor_load_model(model);
                else
                    velkor_check_model(model);
                end
                if isfield(model, 'stages')
                    error('velkor:usage', ['VelkorSuperRes: the model is a cascade of %d stages; ' ...
                          'give one of them (model.stages(k)), or use VelkorUpscaler for all.'], ...
                          numel(model.stages));
                end
                args = velkor_model_args(model);
            elseif nargin == 14
                names = {'anchors', 'regressors', 'anchorCount', 'defaultRegressor', 'stride', ...
                         'margin', 'reserved', 'hashCentres', 'hashBits', 'hashThresholds', ...
                         'bucketCounts', 'bucketStarts', 'side', 'filters'};
                model = cell2struct(varargin(:), names(:), 1);
                model.scale = 1;     % not an input of the pass; any valid factor
                velkor_check_model(model, 'VelkorSuperRes');
                args = varargin;
                model.scale = [];    % shown as not known
            else
                error('velkor:usage', ...
                      'Usage: S = VelkorSuperRes(model) or VelkorSuperRes(14 model values).');
            end
            obj.mexHandle = VelkorSuperRes_interface_mex('new', args{:});
            obj.shown = velkor_model_summary(model);
        end

        function disp(obj)
            %DISP The stage this pass runs and whether the instance has been deleted.
            if ~isscalar(obj)
                fprintf('  %s array of VelkorSuperRes objects\n', mat2str(size(obj)));
                return;
            end
            m = obj.shown;
            if isempty(m.scale)
                fprintf('  VelkorSuperRes: the upscaling pass of one stage\n');
            else
                fprintf('  VelkorSuperRes: the upscaling pass of one stage, trained for scale %d\n', m.scale);
            end
            velkor_show_stages(m.stages, false);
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
                VelkorSuperRes_interface_mex('delete', h);
            end
        end

        function out = upscaleImagePar(obj, img)
            %UPSCALEIMAGEPAR IMG (M x N single, already interpolated to the target size) plus the predicted detail.
            if isempty(obj.mexHandle)
                error('velkor:deleted', 'This VelkorSuperRes instance has been deleted.');
            end
            if nargin < 2
                error('velkor:usage', 'Usage: out = S.upscaleImagePar(img).');
            end
            velkor_check_array(img, 'VelkorSuperRes.upscaleImagePar', 'IMG', [NaN, NaN], ...
                               'a grey image enlarged to the target size');
            out = VelkorSuperRes_interface_mex('upscaleImagePar', obj.mexHandle, img);
        end
    end
end
