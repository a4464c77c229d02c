function [img2, map2] = velkor_upscale(img, how, varargin)
%VELKOR_UPSCALE Upscale an image, or a stack of frames, with a Velkor model.
%   IMG2 = VELKOR_UPSCALE(IMG, SCALE) enlarges IMG by SCALE, any positive
%   real number. IMG2 has the size that IMRESIZE(IMG, SCALE) has:
%   ceil(SCALE*M) x ceil(SCALE*N).
%     - SCALE 2, 3 or 4: the default model of that scale,
%       models/velkor_xSCALE.mat, and nothing else.
%     - SCALE 1: IMG itself, unchanged.
%     - Any other SCALE: as for the target size ceil(SCALE*[M N]) below.
%   IMG2 = VELKOR_UPSCALE(IMG, [ROWS COLS]) makes an image of exactly ROWS x
%   COLS pixels: the default model whose scale (2, 3 or 4) is nearest to
%   the larger of ROWS/M and COLS/N upscales IMG, and a bicubic resize to
%   [ROWS COLS] follows, up or down (see Method). Beyond 4 times the size of IMG, the x4
%   model and the bicubic resize: on the validation photographs at x5, x6
%   and x8 two models in a row scored at most 0.02 dB higher in twice its time
%   (models/measure_routes.m; docs/toolbox.md). One of ROWS and COLS may be NaN: it
%   is then computed from the other as IMRESIZE computes it (rounded up),
%   so that SIZE(IMG2) is SIZE(IMRESIZE(IMG, [ROWS NaN])). A target equal
%   to the size of IMG gives IMG itself, unchanged.
%   IMG2 = VELKOR_UPSCALE(IMG, MODEL) uses MODEL, a model struct (see
%   VELKOR_LOAD_MODEL) or the name of a model .mat file, and enlarges by
%   MODEL.scale (the same as VELKOR_UPSCALE(IMG, MODEL.scale, 'Model',
%   MODEL)).
%
%   Options, as name-value pairs after SCALE or [ROWS COLS]:
%     'Model', M     the model to use: a model struct, the name of a model
%                    .mat file, or the name of a shipped model: 'fast'
%                    (several times faster, a little lower), 'default' (the
%                    models x2, x3 and x4 that are used without the option)
%                    or 'best' (a little higher, more than twice the time);
%                    models/TRAINING.md gives their scores and times, as
%                    measured when they were trained. A struct or file works with every form: a
%                    SCALE other than its own, or a target size, is reached
%                    by the model and then a bicubic resize to the size.
%     'Threads', N   run the job on at most N threads (1..1024) instead of
%                    all cores (OMP_NUM_THREADS, set before the host starts,
%                    limits them for every call). Only rounding in the pass
%                    depends on it, between one thread and more than one.
%
%   IMG is the low-resolution image: grey (M x N), RGB (M x N x 3) or RGBA
%   (M x N x 4), of class uint8, uint16, uint32, int8, int16, int32,
%   logical, single or double (floating-point images hold finite values
%   of magnitude at most 1e15, in 0..1 for colour). IMG2 is of the class
%   of IMG and in its range. The module works on uint8, uint16,
%   single and double; int8 and int16 are shifted to uint8 and uint16,
%   int32 and uint32 shifted by the image's least value (a grey image
%   then runs as it is, a colour one mapped to 0..1 over its own range;
%   the job is in single precision, so values are exact up to a range of
%   2^24 and about 24 bits of the range count beyond; constants come back
%   unchanged),
%   logical taken as uint8 0 or 255, and the result is brought back (a
%   logical result is true where the enlarged value reaches half the
%   range). The alpha channel of an RGBA image is enlarged bicubic on its
%   own and clipped to the range of the class.
%
%   IMG2 = VELKOR_UPSCALE(X, MAP, SCALE) (or [ROWS COLS], MODEL, and the
%   options) upscales the indexed image X with the colour map MAP (K x 3,
%   values in 0..1; X of class double with indices from 1, or uint8,
%   uint16 or logical with indices from 0, as IND2RGB takes them): IMG2
%   is the RGB image, of MAP's class, that VELKOR_UPSCALE(IND2RGB(X,
%   MAP), SCALE) gives. [Y, MAP] = VELKOR_UPSCALE(X, MAP, SCALE) returns
%   it as an indexed image of the same map instead, each pixel the index
%   of its nearest colour of MAP (as IMRESIZE's 'Colormap', 'original'):
%   a model adds colours of detail that no map holds, and a map made for
%   them would need a colour quantizer of the image package, so the RGB
%   image is the result of the one-output form and the map is kept in the
%   other (RGB2IND makes a new map from IMG2). Y is of class double when
%   X is; else uint8 when the map has at most 256 colours (uint16 for a
%   uint16 X), from 0.
%   VELKOR_UPSCALE(X, SCALE) of an indexed image, without its map, cannot
%   tell it from a grey image: it upscales the indices as grey values, and
%   the values between them are no colours of the map. Give the map.
%
%   IMG may also be a stack of K frames, M x N x C x K with C = 1, 3 or 4
%   (grey, RGB or RGBA), as IMRESIZE takes them: every form and option
%   works on it, and frame k of IMG2 is VELKOR_UPSCALE of frame k of IMG,
%   bit for bit. The result is made once and filled frame by frame, each
%   frame on all cores.
%
%   Method: an RGB image is converted to YCbCr (ITU-R BT.601, as
%   rgb2ycbcr); the luma (or the grey image) is enlarged bicubic (the kernel
%   and border rule of imresize's bicubic) and refined by the model's
%   upscaling pass, which adds the detail it predicts for every patch; the
%   chroma is enlarged bicubic; the result goes back to RGB (as ycbcr2rgb).
%   A model made of several stages runs them one after another on the luma,
%   and a model with back-projection then draws the luma back towards the
%   input: shrunk bicubic to the input's size, the difference enlarged
%   bicubic and added, for the model's number of rounds.
%   Values are clipped to the input class's range (to 0..1 for a
%   floating-point image whose values all lie in 0..1). An image smaller
%   than one patch of the model comes out bicubic. The whole job runs in
%   native code on all cores, in single precision. Sizes that the models
%   do not reach by themselves (target sizes, and scales other than the
%   models' own) are reached by a bicubic resize of the model's result,
%   also native: the rule of IMRESIZE's bicubic as MATLAB documents it
%   (kernel widened when shrinking, weights summing to 1), rounded to the
%   class at the end. No image package or Image Processing Toolbox is
%   needed. (Octave's IMRESIZE leaves the weights of a shrink unscaled, so
%   where the resize shrinks, its values and these differ by a little.)
%
%   The default models are loaded once and kept, with their native
%   instances, until VELKOR_UPSCALE is cleared (clear velkor_upscale,
%   clear functions, clear all, and in Octave the toolbox leaving the path:
%   pkg unload velkor, rmpath); a default model file that changed on disk
%   is loaded again. A model struct or file name is loaded for each call.
%   To reuse one model of your own for many images, see VELKORUPSCALER.
%
%   Errors:
%     'velkor:usage'        wrong number or kind of inputs; an IMRESIZE
%                           method such as 'bicubic' (velkor_upscale always
%                           uses its model: leave the method out); an option
%                           before SCALE (SCALE comes second); a model given
%                           both as the second input and as 'Model'; a
%                           colour map with no SCALE after it; a second
%                           output without an indexed image
%     'velkor:badImage'     IMG of another shape or class, NaN or Inf values,
%                           an indexed X of another class or shape, an index
%                           that MAP does not have, a MAP not K x 3 in 0..1,
%                           a floating-point colour image outside 0..1; a
%                           file name in place of IMG (read it with IMREAD)
%     'velkor:badScale'     SCALE not a positive finite real scalar (a
%                           complex SCALE too, even with a zero imaginary
%                           part), or given as text; [ROWS COLS] not positive whole
%                           numbers (one may be NaN)
%     'velkor:badOption'    an unknown option, options not in pairs, a
%                           'Threads' count or a 'Model' of the wrong kind,
%                           an option given more than once
%     'velkor:noModel'      no shipped model of that name or scale
%     'velkor:badModel'     a faulty model, a model file that cannot be read
%     'velkor:outOfMemory'  a result, for a target size, a scale the models
%                           do not reach by themselves or a stack, that
%                           would hold more than 2^48 values or need more
%                           memory than the machine can give, refused before
%                           any work; or the module's memory ran out
%   Ctrl-C stops a long call within about a second with the error
%   'velkor:interrupted'; so do SIGTERM and SIGHUP, after which the host
%   ends as it does on them.
%
%   Example:
%       velkor_setup;
%       lr = imread('photo.png');
%       imwrite(velkor_upscale(lr, 3), 'photo_x3.png');
%       imwrite(velkor_upscale(lr, 2.5), 'photo_x2.5.png');
%       imwrite(velkor_upscale(lr, [1080 NaN]), 'photo_1080.png');
%       frames = velkor_upscale(frames, 2, 'Threads', 4);   % M x N x 3 x K
%
%   See also VELKOR_SETUP, VELKORUPSCALER, VELKOR_LOAD_MODEL, VELKOR_TRAIN,
%   VELKOR_EVALUATE.

caller = 'velkor_upscale';
if nargin < 2
    error('velkor:usage', 'Usage: img2 = velkor_upscale(img, scale), velkor_upscale(img, [rows cols]) or velkor_upscale(img, model).');
end
if nargin >= 3 && isnumeric(how) && ismatrix(how) && size(how, 2) == 3 && size(how, 1) >= 1
    % The indexed form velkor_upscale(X, map, ...): the image of the
    % map's colours, upscaled as RGB.
    map = how;
    rgb = velkor_indexed_to_rgb(img, map);
    img2 = velkor_upscale(rgb, varargin{:});
    if nargout > 1
        [img2, map2] = velkor_nearest_colours(img2, map, class(img));
    end
    return;
end
if nargin == 2 && isfloat(how) && ismatrix(how) && size(how, 2) == 3 && size(how, 1) > 1 && isreal(how) && ...
        all(how(:) >= 0 & how(:) <= 1)
    error('velkor:usage', ['velkor_upscale: the second input looks like the colour map of an indexed image; ' ...
                           'give the scale or target size after it, as in velkor_upscale(X, map, 2).']);
end
if nargout > 1
    error('velkor:usage', ['velkor_upscale: the second output, a colour map, comes with an indexed image, ' ...
                           'as in [Y, map] = velkor_upscale(X, map, 2).']);
end
if ischar(img) || isa(img, 'string')
    velkor_check_image(img, caller);        % says that IMG is text
end
[how, given] = velkor_second_input(how);
[threads, option] = velkor_upscale_options(varargin);
if ~isempty(option)
    if ~isempty(given)
        error('velkor:usage', ['velkor_upscale: the model is given twice, as the second input and as option ' ...
                               '"Model"; give the scale or target size second and the model once, as in ' ...
                               'velkor_upscale(img, 2, ''Model'', model).']);
    end
    given = option;
end
velkor_check_image(img, caller, 'IMG', true);
[M, N, channels, frames] = size(img);
if isempty(given)
    given = struct('name', 'default', 'model', []);
end
if isscalar(how)
    % A complex scale is refused before double() would drop its zero
    % imaginary part.
    if ~isreal(how)
        velkor_check_factor(how, caller);
    end
    how = double(how);
    velkor_check_factor(how, caller);
elseif ~isreal(how)
    error('velkor:badScale', ['velkor_upscale: the target size [ROWS COLS] must hold two positive whole ' ...
                              'numbers (one of them may be NaN).']);
else
    how = full(double(how(:)'));
end

% What to run, planned by the module before any model is loaded: the
% scale of the model (0: IMG itself), given the model or, for a shipped
% one, whether it has a file for the scale asked for. A result too large
% for the machine is refused here, before any work.
if isempty(given.model)
    scales = [];
    if isscalar(how) && how ~= 1 && velkor_is_shipped_scale(how, given.name)
        scales = how;
    end
else
    scales = double(given.model.scale);
end
velkor_require_mex('VelkorUpscale_interface_mex');
try
    step = VelkorUpscale_interface_mex('plan', [M, N, channels, frames], class(img), how, scales, ...
                                       ~isempty(given.model));
catch err
    velkor_module_refusal(err, caller);
end
if step == 0
    img2 = img;
    return;
end

% The upscaler: a shipped model's from the cache, a given model's made
% for this call and deleted when the call ends.
if isempty(given.model)
    u = default_upscaler(step, given.name);
    if ~isempty(threads)
        % The cached upscaler goes back to all threads after this call.
        restore = onCleanup(@() u.setThreads(0)); %#ok<NASGU>
    end
else
    u = VelkorUpscaler(given.model);
end
if ~isempty(threads)
    u.setThreads(threads);
end
img2 = velkor_run_upscale(u, img, caller, how, true);
end

function [how, given] = velkor_second_input(how)
% The second input as a scale or target size (HOW), or, in the form
% velkor_upscale(img, model), the model it names (GIVEN, with HOW its
% scale). Text that is not a model file is one of the common slips, each
% refused with a sentence that says what to do.
given = [];
if isa(how, 'string') && isscalar(how)
    how = char(how);
end
if ischar(how) && ~isrow(how)
    error('velkor:usage', 'velkor_upscale: the second input must be a scale, a target size [ROWS COLS], a model or a model file name.');
elseif ischar(how)
    velkor_refuse_method(how);
    if any(strcmpi(how, {'Threads', 'Model'}))
        error('velkor:usage', ['velkor_upscale: "%s" is an option, and options come after the scale: give the ' ...
                               'scale or target size second, as in velkor_upscale(img, 2, ''%s'', ...).'], how, how);
    end
    if any(strcmpi(how, velkor_shipped_models()))
        error('velkor:usage', ['velkor_upscale: "%s" names a shipped model, one for each scale; give the scale ' ...
                               'too, as in velkor_upscale(img, 2, ''Model'', ''%s'').'], how, how);
    end
    if velkor_reads_as_numbers(how) && ~exist(how, 'file')
        error('velkor:badScale', ['velkor_upscale: the scale or target size is the text "%s"; give it as a ' ...
                                  'number, as in velkor_upscale(img, 2) or velkor_upscale(img, [480 NaN]).'], how);
    end
    given = velkor_given_model(how, false);
    how = given.model.scale;
elseif isstruct(how)
    velkor_check_model(how, 'velkor_upscale');
    given = struct('name', '', 'model', how);
    how = how.scale;
elseif ~(isnumeric(how) && any(numel(how) == [1 2]))
    error('velkor:usage', 'velkor_upscale: the second input must be a scale, a target size [ROWS COLS], a model or a model file name.');
end
end

function [threads, given] = velkor_upscale_options(options)
% The options 'Threads' and 'Model' (names in any letter case), after
% the common slip of an imresize method among them.
for k = 1:2:numel(options)
    if ischar(options{k})
        velkor_refuse_method(options{k});
    end
end
if mod(numel(options), 2) ~= 0
    error('velkor:badOption', 'velkor_upscale: options come in pairs of a name and a value.');
end
threads = [];
given = [];
seen = {};
for k = 1:2:numel(options)
    name = options{k};
    if isa(name, 'string') && isscalar(name)
        name = char(name);
    end
    if ischar(name) && any(strcmpi(name, {'Threads', 'Model'}))
        seen = velkor_option_once(seen, name, 'velkor_upscale');
    end
    if ischar(name) && strcmpi(name, 'Threads')
        threads = velkor_threads_option(options(k:k + 1), 'velkor_upscale');
    elseif ischar(name) && strcmpi(name, 'Model')
        given = velkor_given_model(options{k + 1}, true);
    else
        if ischar(name)
            shown = name;
        else
            shown = class(name);
        end
        quoted = cellfun(@(n) ['"' n '"'], velkor_upscale_option_names(), 'UniformOutput', false);
        error('velkor:badOption', 'velkor_upscale: unknown option "%s"; the options are %s.', shown, ...
              velkor_list_words(quoted));
    end
end
end

function given = velkor_given_model(m, asOption)
% A model given by the user: a struct, a file name, or (as the option
% 'Model') the name of a shipped model. GIVEN.name is the shipped name
% ('' for none) and GIVEN.model the model struct ([] for a shipped one).
names = velkor_shipped_models();
quoted = velkor_list_words(cellfun(@(n) ['"' n '"'], names, 'UniformOutput', false));
if isa(m, 'string') && isscalar(m)
    m = char(m);
end
if asOption && ischar(m) && any(strcmpi(m, names))
    given = struct('name', lower(m), 'model', []);
elseif isstruct(m)
    velkor_check_model(m, 'velkor_upscale');
    given = struct('name', '', 'model', m);
elseif ischar(m) && isrow(m)
    [~, ~, ext] = fileparts(m);
    if asOption && isempty(ext) && ~exist(m, 'file')
        error('velkor:noModel', ['velkor_upscale: "%s" is neither a shipped model (the shipped models are %s) ' ...
                                 'nor a model file.'], m, quoted);
    end
    given = struct('name', '', 'model', velkor_load_model(m));
else
    error('velkor:badOption', ['velkor_upscale: option "Model" must be a model struct, the name of a model ' ...
                               'file or the name of a shipped model (%s).'], quoted);
end
end

function velkor_refuse_method(text)
% An interpolation method of imresize, given as if velkor_upscale took one.
methods = {'nearest', 'bilinear', 'bicubic', 'box', 'triangle', 'cubic', 'linear', 'lanczos2', 'lanczos3'};
if isrow(text) && any(strcmpi(text, methods))
    error('velkor:usage', ['velkor_upscale: ''%s'' is a method of imresize; velkor_upscale always uses its ' ...
                           'model (leave the method out).'], text);
end
end

function yes = velkor_reads_as_numbers(text)
% Whether TEXT is written as one or two numbers, such as '2', '1.5' or
% '[480 NaN]'.
number = '([-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?|NaN|Inf)';
yes = ~isempty(regexp(text, ['^\s*\[?\s*' number '(\s*[,; ]\s*' number ')?\s*\]?\s*$'], 'once'));
end

function yes = velkor_is_shipped_scale(scale, name)
% Whether the shipped model NAME has a file for SCALE.
yes = false;
if scale == fix(scale)
    try
        velkor_default_model_file(scale, 'velkor_upscale', name);
        yes = true;
    catch err
        if ~strcmp(err.identifier, 'velkor:noModel')
            rethrow(err);
        end
    end
end
end

function u = default_upscaler(scale, name)
% The VelkorUpscaler of the shipped model NAME of this scale, made on first
% use and kept while the file on disk stays the same; one that is replaced,
% or dropped when this function is cleared, is deleted with its instance.
% Octave's "pkg unload velkor" and "rmpath" of the toolbox run its PKG_DEL,
% which clears this function while the classes can still be found.
persistent cache
if isempty(cache)
    cache = struct('file', {}, 'stamp', {}, 'upscaler', {});
end
file = velkor_default_model_file(scale, 'velkor_upscale', name);
listing = dir(file);
stamp = [listing.datenum, listing.bytes];
k = find(strcmp({cache.file}, file), 1);
if ~isempty(k) && isequal(cache(k).stamp, stamp)
    u = cache(k).upscaler;
    return;
end
u = VelkorUpscaler(file);
entry = struct('file', file, 'stamp', stamp, 'upscaler', u);
if isempty(k)
    cache(end + 1) = entry;
else
    cache(k) = entry;
end
end

function rgb = velkor_indexed_to_rgb(X, map)
% The RGB image (of the map's class, values in 0..1) of the indexed image
% X with the colour map MAP (K x 3): indices from 1 in a double X, from 0
% in a uint8, uint16 or logical one, as ind2rgb takes them.
if ~isreal(map) || issparse(map) || ~isfloat(map) || ~all(isfinite(map(:))) || any(map(:) < 0 | map(:) > 1)
    error('velkor:badImage', ['velkor_upscale: the colour map of an indexed image must be a K x 3 matrix of ' ...
                              'real single or double values in 0..1, one row per colour.']);
end
classes = {'double', 'uint8', 'uint16', 'logical'};
if ~any(strcmp(class(X), classes)) || ~ismatrix(X) || isempty(X) || ~isreal(X) || issparse(X)
    error('velkor:badImage', ['velkor_upscale: the indexed image X must be a non-empty M x N matrix of indices ' ...
                              'of class double (from 1), uint8, uint16 or logical (from 0); X is of class %s and size %s.'], ...
          class(X), mat2str(size(X)));
end
index = double(X);
if ~isa(X, 'double')
    index = index + 1;
end
K = size(map, 1);
bad = ~(index >= 1 & index <= K & index == fix(index));
if any(bad(:))
    shown = X(find(bad, 1));
    error('velkor:badImage', ['velkor_upscale: X holds the index %g, which the colour map of %d rows does not ' ...
                              'have (indices of a %s image run from %d to %d).'], double(shown), K, class(X), ...
          1 - ~isa(X, 'double'), K - ~isa(X, 'double'));
end
rgb = reshape(map(index, :), [size(X), 3]);
end

function [Y, map] = velkor_nearest_colours(rgb, map, cls)
% The indexed image of RGB with the colour map MAP: each pixel the index
% of the nearest colour of MAP (the smallest sum of squared differences;
% the first such row on a tie): indices from 1 in a double image when CLS
% is double, else from 0 in uint8 (a logical X too) or uint16 as CLS is,
% in the smallest of them that holds the map's indices (double beyond
% uint16).
[M, N, ~] = size(rgb);
pixels = reshape(double(rgb), M * N, 3);
colours = double(map);
best = inf(M * N, 1);
Y = ones(M * N, 1);
for k = 1:size(colours, 1)
    d = (pixels(:, 1) - colours(k, 1)) .^ 2 + (pixels(:, 2) - colours(k, 2)) .^ 2 + (pixels(:, 3) - colours(k, 3)) .^ 2;
    closer = d < best;
    best(closer) = d(closer);
    Y(closer) = k;
end
Y = reshape(Y, M, N);
K = size(colours, 1);
if strcmp(cls, 'double') || K > 65536
    return;
elseif K <= 256 && ~strcmp(cls, 'uint16')
    Y = uint8(Y - 1);
else
    Y = uint16(Y - 1);
end
end
