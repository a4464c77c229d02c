function model = velkor_load_model(file, name)
%VELKOR_LOAD_MODEL Load and check a Velkor model from a .mat file.
%   MODEL = VELKOR_LOAD_MODEL(FILE) reads the model that VELKOR_SAVE_MODEL
%   wrote (the fields as variables), or a file whose one variable is the
%   model struct (as save(FILE, 'model') writes). FILE may also be a
%   whole scale factor N, which loads the default model
%   models/velkor_xN.mat of the repository.
%   MODEL = VELKOR_LOAD_MODEL(SCALE, NAME) loads the shipped model NAME for
%   the whole scale factor SCALE; the shipped models are 'fast', 'default'
%   (the same as VELKOR_LOAD_MODEL(SCALE)) and 'best'. An unknown name, or a scale that the
%   named model has no file for, raises 'velkor:noModel' with a sentence
%   listing what there is.
%
%   A model is a struct with the fourteen inputs of the super-resolution
%   module (the size of a patch is dim = side^2, and there are
%   2^hashBits buckets):
%     anchors           single, dim x anchorCount, one unit-norm anchor per column
%     regressors        single, dim x dim x anchorCount, one per anchor
%     anchorCount       integer scalar
%     defaultRegressor  single, dim x dim, used for empty buckets
%     stride            integer scalar >= 1, step of the patch grid
%     margin            integer scalar >= 0, first row and column of the grid
%     reserved          integer scalar, kept with the model and not used
%     hashCentres       single, dim x hashBits
%     hashBits          integer scalar in 0..30
%     hashThresholds    single, hashBits x 1 (squared distances)
%     bucketCounts      int32, 2^hashBits x 1, anchors in each bucket
%     bucketStarts      int32, (2^hashBits + 1) x 1, first anchor (from 0)
%     side              integer scalar >= 0, patch side (0: no patches, the
%                       job is the bicubic enlargement alone)
%     filters           single, 3 x dim, the orientation filter bank
%   and further fields:
%     scale             integer scalar in 1..100, the upscaling factor it was trained for
%     provenance        struct: training images, options, date (optional)
%     backProjection    struct with iterations (0..1000) and a full, finite
%                       step that single precision holds: rounds of
%                       back-projection after the pass (optional; none when
%                       left out or empty, so that in a cascade only the
%                       stages that back-project need it)
%
%   A cascade runs several such stages one after another, each trained on
%   the output of the stages before it. Its struct has the fields scale,
%   stages (a struct array of single-stage models as above, each with the
%   cascade's scale), and optionally backProjection and provenance.
%
%   Loading checks that every field of every stage is present with the
%   right class and number of values, that the scalars are in range and
%   that every bucket's run of anchors lies inside the anchor table; a
%   failed check raises the
%   error 'velkor:badModel' naming the field. Octave reads a MAT file of
%   version 7.3 (which MATLAB writes with save -v7.3) without its struct
%   arrays, such as the stages of a cascade, and such a file raises
%   'velkor:badModel' saying so; save it as version 7, or give it to the
%   program velkor, which reads both.
%
%   See also VELKOR_SAVE_MODEL, VELKOR_TRAIN, VELKORSUPERRES.

if nargin < 1 || nargin > 2
    error('velkor:usage', 'Usage: model = velkor_load_model(file), velkor_load_model(scale) or velkor_load_model(scale, name).');
end
if nargin == 2
    if ~(isnumeric(file) && isscalar(file))
        error('velkor:usage', ['velkor_load_model: with a model name, the first input must be the scale, ' ...
                               'as in velkor_load_model(2, ''default'').']);
    end
    if isa(name, 'string') && isscalar(name)
        name = char(name);
    end
    file = velkor_default_model_file(file, 'velkor_load_model', name);
elseif isnumeric(file) && isscalar(file)
    file = velkor_default_model_file(file);
end
if isa(file, 'string') && isscalar(file)
    file = char(file);
end
if ~ischar(file)
    error('velkor:usage', 'velkor_load_model: FILE must be a file name or a scale factor.');
end
if ~exist(file, 'file')
    error('velkor:badModel', 'velkor_load_model: cannot find model file "%s".', file);
end
try
    model = load(file);
catch err
    error('velkor:badModel', 'velkor_load_model: cannot read "%s": %s', file, err.message);
end
% A text file of numbers loads as a plain matrix, not as variables.
if ~isstruct(model)
    error('velkor:badModel', ['velkor_load_model: "%s" holds no variables of a model (it reads as a %s ' ...
                              'matrix, as a text file of numbers does); give a file written by velkor_save_model.'], ...
          file, class(model));
end
% Octave reads a MAT file of version 7.3 as HDF5 but cannot follow the
% references in which it keeps struct arrays and cells (the stages of a
% cascade); what it gives then is a variable "__refs_" and structs without
% their fields.
if isfield(model, '__refs_') && exist('OCTAVE_VERSION', 'builtin')
    error('velkor:badModel', ['velkor_load_model: "%s" is a MAT file of version 7.3, whose struct arrays ' ...
                              'Octave cannot read; save the model as version 7 (as velkor_save_model does), ' ...
                              'or give it to the program velkor, which reads both.'], file);
end
% A file saved as save(FILE, 'model') holds the struct as its one variable.
names = fieldnames(model);
if numel(names) == 1 && isstruct(model.(names{1})) && isscalar(model.(names{1}))
    model = model.(names{1});
end
velkor_check_model(model, sprintf('velkor_load_model("%s")', file));
end
