function seen = velkor_option_once(seen, name, caller)
% Refuse a name-value option given a second time: the call would otherwise
% take one of the two values without saying so. SEEN holds the names met
% so far (lower case); the result holds NAME too.
key = lower(name);
if any(strcmp(seen, key))
    error('velkor:badOption', '%s: option "%s" is given more than once; give each option once.', caller, name);
end
seen{end + 1} = key;
end
