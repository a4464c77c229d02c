function text = velkor_list_words(words)
% WORDS, a cell array of strings, as a list for a sentence: "a", "a and b",
% "a, b and c".
if numel(words) == 1
    text = words{1};
else
    text = [strjoin(words(1:end - 1), ', '), ' and ', words{end}];
end
end
