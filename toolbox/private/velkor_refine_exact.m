function refined = velkor_refine_exact(model, up)
% The result of the model's upscaling pass on the enlarged image UP
% (double), computed so that it never depends on the order of the pass's
% parallel additions: training needs equal results from equal inputs.
%
% The pass averages the predictions of overlapping patches, and where
% patches of different threads overlap, the order of the additions (and so
% the last bits) may vary from run to run. Here the module runs a copy of
% the model whose stride is a multiple of the original one and at least the
% patch side, so that its patches never overlap and each pixel receives at
% most one prediction: nothing is left to order. Every offset of the
% original grid within that wider stride is one copy of the image, cropped
% to start at that offset; the copies for one row offset are laid side by
% side in one mosaic (each at a column that is a multiple of the wide
% stride, so every copy sees its own grid) and refined in one call. The
% predictions of all copies are then averaged here, in double.
side = double(model.side);
stride = double(model.stride);
margin = double(model.margin);
[M, N] = size(up);
group = ceil(side / stride);
wide = model;
wide.stride = group * stride;
wide.margin = 0;
step = wide.stride;
width = ceil((N - margin) / step) * step;      % room for the widest copy
upscaler = VelkorSuperRes(wide);
total = zeros(M, N);
count = zeros(M, N);
for gr = 0:group - 1
    rows = margin + gr * stride + 1:M - margin;
    if numel(rows) < side
        continue;
    end
    coverRows = velkor_cover(numel(rows), side, step);
    mosaic = zeros(numel(rows), group * width, 'single');
    for gc = 0:group - 1
        cols = margin + gc * stride + 1:N - margin;
        mosaic(:, gc * width + (1:numel(cols))) = single(up(rows, cols));
    end
    prediction = double(upscaler.upscaleImagePar(mosaic)) - double(mosaic);
    for gc = 0:group - 1
        cols = margin + gc * stride + 1:N - margin;
        if numel(cols) < side
            continue;
        end
        % Only pixels under whole patches of this copy's own grid count;
        % the patches that reach into the padding are ignored.
        cover = double(coverRows(:)) * double(velkor_cover(numel(cols), side, step));
        total(rows, cols) = total(rows, cols) + cover .* prediction(:, gc * width + (1:numel(cols)));
        count(rows, cols) = count(rows, cols) + cover;
    end
end
delete(upscaler);
refined = up + total ./ max(count, 1);
end

function covered = velkor_cover(len, side, stride)
% Which of LEN pixels the patches at 0, stride, 2 stride, ... cover, for
% the patches that fit wholly (position at most len - side).
covered = false(1, len);
for p = 0:stride:len - side
    covered(p + 1:p + side) = true;
end
end
