function img2 = velkor_run_upscale(u, img, caller, how, stacks)
% The job of velkor_upscale on a checked image (see velkor_check_image) with
% the upscaler U (a VelkorUpscaler), by the module's "job" in one call: HOW
% is the scale or target size [ROWS COLS] (one side may be NaN) that the
% module plans with U's model, [] for U's own scale; with STACKS true
% (default false) IMG may be an M x N x C x K stack. The module takes
% uint8, uint16, single and double; other classes are brought to one of
% them over their full range and back, frame by frame.
if nargin < 4
    how = [];
end
if nargin < 5
    stacks = false;
end
velkor_check_image(img, caller, 'IMG', stacks);
h = u.liveHandle();
if any(strcmp(class(img), {'uint8', 'uint16', 'single', 'double'}))
    img2 = velkor_module_job(h, img, how, caller);
    return;
end
% Frame by frame: an int32 or uint32 colour frame is mapped over its own
% range. The result is made once, when its first frame is done.
frames = size(img, 4);
for k = 1:frames
    [work, back] = velkor_to_supported(img(:, :, :, k));
    out = back(velkor_module_job(h, work, how, caller));
    if k == 1
        sz = [size(out, 1), size(out, 2), size(out, 3), frames];
        if islogical(out)
            img2 = false(sz);
        else
            img2 = zeros(sz, class(out));
        end
    end
    img2(:, :, :, k) = out;
end
end

function out = velkor_module_job(h, img, how, caller)
% The module's job on IMG, its refusals named after CALLER.
try
    if isempty(how)
        out = VelkorUpscale_interface_mex('job', h, img);
    else
        out = VelkorUpscale_interface_mex('job', h, img, how);
    end
catch err
    velkor_module_refusal(err, caller);
end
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
