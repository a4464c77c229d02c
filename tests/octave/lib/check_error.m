function check_error(fn, id, text)
  % fn must fail with identifier id (if not empty) and a message that
  % contains text.
  try
    fn();
  catch err
    if ~isempty(id) && ~strcmp(err.identifier, id)
      error('expected error id "%s", got "%s" (%s)', id, err.identifier, err.message);
    end
    if isempty(strfind(err.message, text))
      error('expected a message containing "%s", got "%s"', text, err.message);
    end
    return;
  end
  error('expected an error containing "%s", but the call succeeded', text);
end
