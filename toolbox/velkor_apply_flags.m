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

if nargin ~= 3
    error('velkor:usage', 'Usage: out = velkor_apply_flags(side, flags, patches).');
end
if ~isnumeric(side) || ~isscalar(side) || ~isreal(side) || ~isfinite(side) || side < 1 || side ~= fix(side)
    error('velkor:badInput', 'velkor_apply_flags: SIDE must be a whole number of at least 1.');
end
dim = double(side) ^ 2;
if ~(isnumeric(patches) || islogical(patches)) || ndims(patches) ~= 2 || size(patches, 1) ~= dim
    error('velkor:badInput', 'velkor_apply_flags: PATCHES must be SIDE^2 x N (%d x N).', dim);
end
if ~(isnumeric(flags) || islogical(flags)) || ~isequal(size(flags), [4, size(patches, 2)])
    error('velkor:badInput', 'velkor_apply_flags: FLAGS must be 4 x N, one column for each column of PATCHES.');
end

% All patches that share a flag combination are moved at once.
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
