classdef VelkorSuperRes < VelkorInstance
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
    %   Static methods, the fourteen model values as the modules take them:
    %     names = VelkorSuperRes.modelFields()    their field names, in order
    %                                             (1 x 14 cell)
    %     values = VelkorSuperRes.modelValues(M)  the values of the single-
    %                                             stage model struct M in
    %                                             that order (1 x 14 cell),
    %                                             for VelkorSuperRes(values{:})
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

    % Public and hidden, for the reason given at the properties of VelkorInstance.
    properties (Hidden)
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
                args = VelkorSuperRes.modelValues(model);
            elseif nargin == 14
                model = cell2struct(varargin(:), VelkorSuperRes.modelFields()', 1);
                model.scale = 1;     % not an input of the pass; any valid factor
                velkor_check_model(model, 'VelkorSuperRes');
                args = varargin;
                model.scale = [];    % shown as not known
            else
                error('velkor:usage', ...
                      'Usage: S = VelkorSuperRes(model) or VelkorSuperRes(14 model values).');
            end
            obj.attach(@VelkorSuperRes_interface_mex, VelkorSuperRes_interface_mex('new', args{:}));
            obj.shown = velkor_model_summary(model);
        end

        function out = upscaleImagePar(obj, img)
            %UPSCALEIMAGEPAR IMG (M x N single, already interpolated to the target size) plus the predicted detail.
            h = obj.liveHandle();
            if nargin < 2
                error('velkor:usage', 'Usage: out = S.upscaleImagePar(img).');
            end
            velkor_check_array(img, 'VelkorSuperRes.upscaleImagePar', 'IMG', [NaN, NaN], ...
                               'a grey image enlarged to the target size');
            out = VelkorSuperRes_interface_mex('upscaleImagePar', h, img);
        end
    end

    methods (Static)
        function names = modelFields()
            %MODELFIELDS The field names of the fourteen model values, in the order the modules take them.
            names = {'anchors', 'regressors', 'anchorCount', 'defaultRegressor', 'stride', ...
                     'margin', 'reserved', 'hashCentres', 'hashBits', 'hashThresholds', ...
                     'bucketCounts', 'bucketStarts', 'side', 'filters'};
        end

        function values = modelValues(model)
            %MODELVALUES The fourteen values of the single-stage model struct MODEL, in the order of modelFields.
            names = VelkorSuperRes.modelFields();
            values = cell(1, numel(names));
            for k = 1:numel(names)
                values{k} = model.(names{k});
            end
        end
    end

    % Hidden rather than private, for the reason given in VelkorInstance.
    methods (Hidden)
        function show(obj)
            % What disp shows: the stage this pass runs.
            m = obj.shown;
            if isempty(m.scale)
                fprintf('  VelkorSuperRes: the upscaling pass of one stage\n');
            else
                fprintf('  VelkorSuperRes: the upscaling pass of one stage, trained for scale %d\n', m.scale);
            end
            velkor_show_stages(m.stages, false);
        end
    end
end
