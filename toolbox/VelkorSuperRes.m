classdef VelkorSuperRes < handle
    %VELKORSUPERRES Trained upscaler (wraps the MEX module VelkorSuperRes_interface_mex).
    %   S = VELKORSUPERRES(MODEL) builds the upscaler from a model struct, as
    %   returned by VELKOR_TRAIN or VELKOR_LOAD_MODEL; the struct is checked
    %   first (see VELKOR_LOAD_MODEL for the fields). It runs one stage: of
    %   a cascade, give one stage, MODEL.stages(K).
    %   S = VELKORSUPERRES(FILE) loads the model from a .mat file.
    %   S = VELKORSUPERRES(ANCHORS, REGRESSORS, ANCHORCOUNT, DEFAULTREGRESSOR,
    %       STRIDE, MARGIN, RESERVED, HASHCENTRES, HASHBITS, HASHTHRESHOLDS,
    %       BUCKETCOUNTS, BUCKETSTARTS, SIDE, FILTERS) passes the fourteen
    %   model values to the module unchecked, in this order.
    %
    %   Methods:
    %     out = S.upscaleImagePar(img)   img is an M x N real single image that
    %                                    was already interpolated to the target
    %                                    size; out (M x N single) is img plus
    %                                    the predicted detail
    %     S.delete()                     ends the instance (also when S is
    %                                    cleared); calling it twice is harmless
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

    properties (Access = private)
        mexHandle = [];   % uint64 handle of the module instance; empty when none
    end

    methods
        function obj = VelkorSuperRes(varargin)
            velkor_require_mex('VelkorSuperRes_interface_mex');
            if nargin == 1
                model = varargin{1};
                if ischar(model)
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
                args = varargin;
            else
                error('velkor:usage', ...
                      'Usage: S = VelkorSuperRes(model) or VelkorSuperRes(14 model values).');
            end
            obj.mexHandle = VelkorSuperRes_interface_mex('new', args{:});
        end

        function delete(obj)
            % Ends the module instance once; later calls and a failed
            % constructor (no handle) do nothing.
            if ~isempty(obj.mexHandle)
                h = obj.mexHandle;
                obj.mexHandle = [];
                VelkorSuperRes_interface_mex('delete', h);
            end
        end

        function out = upscaleImagePar(obj, img)
            if isempty(obj.mexHandle)
                error('velkor:deleted', 'This VelkorSuperRes instance has been deleted.');
            end
            out = VelkorSuperRes_interface_mex('upscaleImagePar', obj.mexHandle, img);
        end
    end
end
