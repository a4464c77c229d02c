function velkor_show_stages(stages, withRounds)
% Print the stages of a model summary (velkor_model_summary) as a table,
% one row per stage, indented under an object's first line; with
% WITHROUNDS, a first column numbers the stages and a last one gives the
% rounds of back-projection after each.
headers = {'side', 'anchors', 'hash bits', 'buckets', 'stride', 'margin'};
values = [[stages.side]; [stages.anchors]; [stages.hashBits]; [stages.buckets]; ...
          [stages.stride]; [stages.margin]]';
if withRounds
    headers = [{'stage'}, headers, {'back-projection after it'}];
    values = [(1:numel(stages))', values];
end
cells = cell(numel(stages), numel(headers));
for k = 1:numel(stages)
    for c = 1:size(values, 2)
        cells{k, c} = sprintf('%d', values(k, c));
    end
    if withRounds
        if stages(k).iterations > 0
            word = 'rounds';
            if stages(k).iterations == 1
                word = 'round';
            end
            cells{k, end} = sprintf('%d %s, step %g', stages(k).iterations, word, stages(k).step);
        else
            cells{k, end} = 'none';
        end
    end
end
widths = max(cellfun(@numel, headers), max(cellfun(@numel, cells), [], 1));
line = '    ';
for c = 1:numel(headers)
    line = [line, velkor_column(headers{c}, widths(c), c, numel(headers), withRounds)]; %#ok<AGROW>
end
fprintf('%s\n', deblank(line));
for k = 1:numel(stages)
    line = '    ';
    for c = 1:numel(headers)
        line = [line, velkor_column(cells{k, c}, widths(c), c, numel(headers), withRounds)]; %#ok<AGROW>
    end
    fprintf('%s\n', deblank(line));
end
end

function text = velkor_column(text, width, c, count, withRounds)
% Numbers right-aligned under their headers, two spaces apart; the text of
% the rounds left-aligned.
if withRounds && c == count
    text = sprintf('%-*s', width, text);
else
    text = sprintf('%*s', width, text);
end
if c < count
    text = [text, '  '];
end
end
