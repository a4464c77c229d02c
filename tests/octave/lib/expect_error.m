function expect_error(fn, expected, nout)
  % Calls fn, asking for nout outputs (default 0), and checks that it fails
  % with exactly this message. Octave puts "NAME: " before a MEX file's
  % message, so the text is compared by suffix.
  if nargin < 3
    nout = 0;
  end
  try
    if nout == 0
      fn();
    else
      out = cell(1, nout);
      [out{:}] = fn();
    end
  catch err
    msg = err.message;
    if numel(msg) < numel(expected) || ~strcmp(msg(end-numel(expected)+1:end), expected)
      error('expected error "%s", got "%s"', expected, msg);
    end
    return;
  end
  error('expected error "%s", but the call succeeded', expected);
end
