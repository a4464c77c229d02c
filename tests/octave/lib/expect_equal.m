function expect_equal(actual, expected, what)
  % Exact equality of class, size and every element (NaN equal to NaN).
  if ~strcmp(class(actual), class(expected))
    error('%s: class %s, expected %s', what, class(actual), class(expected));
  end
  if ~isequal(size(actual), size(expected))
    error('%s: size %s, expected %s', what, mat2str(size(actual)), mat2str(size(expected)));
  end
  if ~isequaln(actual, expected)
    error('%s: values differ', what);
  end
end
