function velkor_check_scale(scale, caller, name)
% Refuse a scale factor that is not a real whole number of at least 1,
% with the identifier 'velkor:badScale'. A factor such as 3.0000001 is
% refused rather than taken as 3.
if nargin < 3
    name = 'SCALE';
end
if ~isnumeric(scale) || ~isscalar(scale) || ~isreal(scale) || issparse(scale) || ...
        ~isfinite(scale) || scale < 1 || scale ~= fix(scale)
    error('velkor:badScale', '%s: %s must be a whole number of at least 1 (such as 2, 3 or 4).', caller, name);
end
end
