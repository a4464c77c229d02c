function filters = velkor_default_filters(side, sigma)
%VELKOR_DEFAULT_FILTERS The filter bank that the default models use.
%   FILTERS = VELKOR_DEFAULT_FILTERS(SIDE) returns a real single 3 x SIDE^2
%   filter bank for the patch orientation transform (see VELKOR):
%     row 1: gradient along the rows (value increasing downwards),
%     row 2: gradient along the columns (value increasing to the right),
%     row 3: a centre-minus-surround filter whose sign decides negation.
%   All three are weighted by a Gaussian of standard deviation SIDE/3 around
%   the patch centre (FILTERS = VELKOR_DEFAULT_FILTERS(SIDE, SIGMA) sets
%   another standard deviation) and sum to zero, so a patch's mean level does not sway
%   the flags. The third filter is symmetric under transposition and both
%   mirrors, so its sign is the same in every orientation of a patch.
%   Each row is scaled to a largest magnitude of 1; a row that is zero
%   everywhere stays zero (for SIDE 1 all three, for SIDE 2 the third:
%   such patches have no centre to set against a surround), and its
%   response then sets no flag.
%
%   SIDE must be a whole number of at least 1 and SIGMA a positive finite
%   number; other values raise the error 'velkor:badInput'.
%
%   See also VELKOR, VELKOR_TRAIN.

if nargin < 1
    error('velkor:usage', 'Usage: filters = velkor_default_filters(side) or velkor_default_filters(side, sigma).');
end
if ~isnumeric(side) || ~isscalar(side) || ~isreal(side) || ~isfinite(side) || side < 1 || side ~= fix(side)
    error('velkor:badInput', 'velkor_default_filters: SIDE must be a whole number of at least 1.');
end
side = double(side);
if nargin < 2
    sigma = side / 3;
end
if ~isnumeric(sigma) || ~isscalar(sigma) || ~isreal(sigma) || ~isfinite(sigma) || sigma <= 0
    error('velkor:badInput', 'velkor_default_filters: SIGMA must be a positive finite number.');
end
sigma = double(sigma);
c = (side - 1) / 2;
[r, k] = ndgrid(0:side - 1, 0:side - 1);       % row and column of each pixel
dr = r - c;
dc = k - c;
w = exp(-(dr .^ 2 + dc .^ 2) / (2 * sigma ^ 2));
gRows = dr .* w;
gCols = dc .* w;
centre = w - mean(w(:));
bank = [gRows(:)'; gCols(:)'; centre(:)'];
% Rounding leaves tiny values where a row is zero in exact arithmetic (the
% centre filter of side 2); those rows are set to zero, not blown up.
peak = max(abs(bank), [], 2);
peak(peak <= 1e-12 * max(peak)) = Inf;
peak(peak == 0) = Inf;
bank = bsxfun(@rdivide, bank, peak);
filters = single(bank);
end
