function velkor_check_factor(scale, caller, name)
% Refuse an enlargement factor that is not a positive finite real number,
% with the identifier 'velkor:badScale'. Unlike velkor_check_scale, any
% such number is taken, whole or not (velkor_upscale reaches the others
% through a resize).
if nargin < 3
    name = 'SCALE';
end
if ~isnumeric(scale) || ~isscalar(scale) || ~isreal(scale) || issparse(scale) || ...
        ~isfinite(scale) || scale <= 0
    error('velkor:badScale', '%s: %s must be a positive finite real number (such as 2, 3, 4 or 1.5).', ...
          caller, name);
end
end
