function out = velkor_apply_flags(side, flags, patches)
% Apply each column's orientation flags (4 x N logical: transpose, negate,
% flipLeftRight, flipUpDown) to the columns of PATCHES, as the transform's
% "applyTransfElement" does: transpose, then negate, then mirror the columns,
% then mirror the rows. Works on all patches that share a flag combination
% at once.
dim = side * side;
code = [1 2 4 8] * double(flags ~= 0);
out = patches;
for c = unique(code)
    f = bitand(c, [1 2 4 8]) > 0;
    P = reshape(1:dim, side, side);
    if f(1), P = P.'; end
    if f(3), P = fliplr(P); end
    if f(4), P = flipud(P); end
    sel = code == c;
    if f(2)
        out(:, sel) = -patches(P(:), sel);
    else
        out(:, sel) = patches(P(:), sel);
    end
end
end
