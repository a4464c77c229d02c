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
%
%   See also VELKOR, VELKOR_TRAIN.

if nargin < 2
    sigma = side / 3;
end
c = (side - 1) / 2;
[r, k] = ndgrid(0:side - 1, 0:side - 1);       % row and column of each pixel
dr = r - c;
dc = k - c;
w = exp(-(dr .^ 2 + dc .^ 2) / (2 * sigma ^ 2));
gRows = dr .* w;
gCols = dc .* w;
centre = w - mean(w(:));
bank = [gRows(:)'; gCols(:)'; centre(:)'];
bank = bank ./ max(abs(bank), [], 2);
filters = single(bank);
end
