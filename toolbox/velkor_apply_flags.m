function out = velkor_apply_flags(side, flags, patches)
%VELKOR_APPLY_FLAGS Apply orientation flags to many patches at once.
%   OUT = VELKOR_APPLY_FLAGS(SIDE, FLAGS, PATCHES) applies to each column of
%   PATCHES (SIDE^2 x N, any numeric class) the flags in the same column of
%   FLAGS (4 x N logical: transpose, negate, flipLeftRight, flipUpDown), in
%   the order of the transform's "applyTransfElement": transpose, negate,
%   mirror the columns, mirror the rows. OUT has the size and class of
%   PATCHES. Training uses it to turn the detail under each patch the same
%   way the transform module turned the patch ("applyTransfPar").
%
%   See also VELKOR, VELKOR_TRAIN.

% All patches that share a flag combination are moved at once.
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
