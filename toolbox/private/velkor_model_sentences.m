function table = velkor_model_sentences()
% The sentences of a faulty model and the ranges they name, as a struct of
% formats (for sprintf) and numbers, read once from model_sentences.def:
% the table the modules are built with, beside this file in an installed
% package, or model/ of the repository the toolbox is in.
persistent cached
if isempty(cached)
    here = fileparts(mfilename('fullpath'));
    candidates = {fullfile(here, 'model_sentences.def'), ...
                  fullfile(fileparts(fileparts(here)), 'model', 'model_sentences.def')};
    file = velkor_first_file(candidates);
    if isempty(file)
        error('velkor:missingFile', ['The table of model sentences (model_sentences.def) is in none of ' ...
                                     'these places: %s.'], strjoin(candidates, ', '));
    end
    text = fileread(file);
    table = struct();
    limits = regexp(text, '^VELKOR_MODEL_LIMIT\((\w+), *(\d+)\)', 'tokens', 'lineanchors');
    for k = 1:numel(limits)
        table.(limits{k}{1}) = str2double(limits{k}{2});
    end
    bounds = regexp(text, '^VELKOR_MODEL_BOUND\((\w+), *([0-9.]+e[0-9]+)\)', 'tokens', 'lineanchors');
    for k = 1:numel(bounds)
        table.(bounds{k}{1}) = str2double(bounds{k}{2});
    end
    sentences = regexp(text, '^VELKOR_MODEL_SENTENCE\((\w+), *"((?:[^"\\]|\\")*)"\)', 'tokens', 'lineanchors');
    for k = 1:numel(sentences)
        table.(sentences{k}{1}) = strrep(sentences{k}{2}, '\"', '"');
    end
    cached = table;
end
table = cached;
end
