function velkor_check_array(v, caller, name, shape, role)
% Refuse an input of the wrong shape or holding NaN or Inf, with the
% identifier 'velkor:badInput', before it reaches a module. SHAPE is the
% expected size (NaN for any length along that dimension), or a scalar
% count for a vector of that many values. ROLE says what the input is
% ("a patch", "a filter bank", ...) for the message.
if ~(isnumeric(v) || islogical(v)) || ~isreal(v) || issparse(v)
    error('velkor:badInput', '%s: %s must be a real numeric array (%s).', caller, name, role);
end
if isscalar(shape)
    ok = isvector(v) && numel(v) == shape;
    expected = sprintf('a vector of %d values', shape);
else
    sz = size(v);
    ok = numel(sz) == numel(shape) && all(sz == shape | isnan(shape));
    parts = arrayfun(@num2str, shape, 'UniformOutput', false);
    free = find(isnan(shape));
    letters = {'M', 'N'};
    parts(free) = letters(max(1, end - numel(free) + 1):end);
    expected = strjoin(parts, ' x ');
end
if ~ok
    error('velkor:badInput', '%s: %s must be %s (%s), not %s.', caller, name, expected, role, ...
          strjoin(arrayfun(@num2str, size(v), 'UniformOutput', false), ' x '));
end
if isfloat(v) && ~all(isfinite(v(:)))
    error('velkor:badInput', '%s: %s holds NaN or Inf values; it must hold finite values.', caller, name);
end
end
