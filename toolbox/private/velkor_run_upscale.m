function img2 = velkor_run_upscale(u, img, caller, target)
% The job of velkor_upscale on a checked image (see velkor_check_image) with
% the upscaler U (a VelkorUpscaler): classes the module does not take are brought to
% one it takes over their full range and back, an alpha channel is
% enlarged bicubic on its own, and with a target size [ROWS COLS] the
% result is resized bicubic to that size at the end, by the module (the
% rule of imresize's bicubic with antialiasing, in single precision).
if nargin < 4
    target = [];
end
velkor_check_image(img, caller);
[work, back] = velkor_to_supported(img);
wasUnit = isfloat(work) && all(work(:) >= 0 & work(:) <= 1);

alpha = [];
if size(work, 3) == 4
    alpha = work(:, :, 4);
    work = work(:, :, 1:3);
end
out = u.pass(work);
if ~isempty(alpha)
    big = u.enlarge(single(alpha));
    if isfloat(work)
        big = min(max(big, 0), 1);
    end
    out = cat(3, out, cast(big, class(work)));
end
if ~isempty(target) && ~isequal([size(out, 1), size(out, 2)], target)
    out = u.resize(out, target);
    if wasUnit
        out = min(max(out, 0), 1);
    end
end
img2 = back(out);
end

function [work, back] = velkor_to_supported(img)
% A class the module takes (uint8, uint16, single, double) holding IMG over
% the full range of its class, and the function that brings a result back.
switch class(img)
    case {'uint8', 'uint16', 'single', 'double'}
        work = img;
        back = @(x) x;
    case 'logical'
        % As uint8 0 or 255; back by thresholding at half the range.
        work = uint8(img) * 255;
        back = @(x) x >= 128;
    case 'int8'
        work = uint8(double(img) + 128);
        back = @(x) int8(double(x) - 128);
    case 'int16'
        work = uint16(double(img) + 32768);
        back = @(x) int16(double(x) - 32768);
    case {'int32', 'uint32'}
        % Shifted by the image's least value, exactly, in double: the job
        % then runs in single precision on values from 0 to the image's
        % range, which single precision holds exactly up to 2^24, and a
        % constant image is all zeros, which comes back as zeros. A grey
        % image is taken as it is (the pass scales with its input, and a
        % floating-point image outside 0..1 is not clipped); a colour
        % image is brought to 0..1 over its own range, as the colour
        % conversion needs. The result is shifted back and rounded, and
        % saturates to the class.
        cls = class(img);
        lo = double(min(img(:)));
        shifted = double(img) - lo;
        if size(img, 3) == 1
            work = shifted;
            back = @(x) cast(round(double(x) + lo), cls);
        else
            span = max(shifted(:));
            if span == 0
                span = 1;
            end
            work = shifted / span;
            back = @(x) cast(round(double(x) * span + lo), cls);
        end
end
end
