function velkor_check_image(img, caller, name, stacks)
% Refuse an image that the upscaler cannot take as it is, with the
% identifier 'velkor:badImage': not a non-empty real grey, RGB or RGBA
% array of a supported class, a floating-point image holding NaN or Inf
% (either would spread through the bicubic enlargement and switch off the
% clipping to 0..1), or a floating-point RGB image outside 0..1 (the
% colour conversion assumes that range), or a floating-point image with
% values beyond 1e15 in magnitude (the upscaling pass sums squares of the
% values in single precision, which overflow to Inf and then NaN for
% larger ones). NAME is how the messages call the image (default IMG).
% With STACKS true (default false), an M x N x C x K stack of K such frames
% is taken too; every check then holds for each frame.
if nargin < 3
    name = 'IMG';
end
if nargin < 4
    stacks = false;
end
bad = @(varargin) error('velkor:badImage', '%s: %s', caller, sprintf(varargin{:}));
% A file name in place of the image is a common slip.
if isa(img, 'string') && isscalar(img)
    img = char(img);
end
if ischar(img)
    if isrow(img)
        bad('%s is text ("%s"), not an image: read the image with imread first.', name, img);
    end
    bad('%s is text, not an image: read the image with imread first.', name);
end
if stacks
    most = 4;
    shape = ['%s must be a non-empty real grey (M x N), RGB (M x N x 3) or RGBA (M x N x 4) image, ' ...
             'or a stack of K such frames (M x N x 1 x K, M x N x 3 x K or M x N x 4 x K).'];
else
    most = 3;
    shape = '%s must be a non-empty real grey (M x N), RGB (M x N x 3) or RGBA (M x N x 4) image.';
end
if ~(isnumeric(img) || islogical(img)) || ~isreal(img) || issparse(img) || ndims(img) > most || ...
        ~any(size(img, 3) == [1 3 4]) || isempty(img)
    bad(shape, name);
end
classes = {'uint8', 'uint16', 'uint32', 'int8', 'int16', 'int32', 'logical', 'single', 'double'};
if ~any(strcmp(class(img), classes))
    bad('%s is of class %s; the supported classes are %s.', name, class(img), strjoin(classes, ', '));
end
if isfloat(img)
    if ~all(isfinite(img(:)))
        bad('%s holds NaN or Inf values; a floating-point image must hold finite values.', name);
    end
    largest = double(max(abs(img(:))));
    if largest > 1e15
        bad(['%s holds values as large as %g; a floating-point image must hold values of magnitude ' ...
             'at most 1e15, within which the upscaling pass''s sums stay finite.'], name, largest);
    end
    if size(img, 3) >= 3 && (any(img(:) < 0) || any(img(:) > 1))
        bad('%s is a floating-point colour image with values outside 0..1; its values must lie in 0..1.', name);
    end
end
end
