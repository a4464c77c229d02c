function file = velkor_first_file(candidates)
% The first of the file names CANDIDATES (a cell array) that exists, or ''
% when none does.
file = '';
for k = 1:numel(candidates)
    if exist(candidates{k}, 'file')
        file = candidates{k};
        return;
    end
end
end
