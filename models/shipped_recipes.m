function recipes = shipped_recipes()
%SHIPPED_RECIPES The recipes of the shipped models 'fast', 'default' and 'best'.
%   RECIPES = SHIPPED_RECIPES() is a struct array, one element per name
%   and scale (x2, x3, x4), with the fields name, scale, file (under
%   models/, by the pattern models/shipped_models.txt gives the name), options
%   (for velkor_train), shrink (factors of the shrunk copies of the training
%   photographs added to them, see training_photographs.m; [] for none) and
%   recipe (a sentence, kept in the model's provenance). Every model starts
%   from today's default recipe: side 7, 3e6 patches per stage, prior 2,
%   seed 1, stage 1 with 5 hash bits and 4 anchors per bucket, the later
%   stages with 3 hash bits and 16 anchors per bucket, and two rounds of
%   back-projection (step 1) after every stage. models/TUNING.md gives the
%   trials behind each choice.
rounds = struct('iterations', 2, 'step', 1);
once = struct('iterations', 1, 'step', 1);
recipes = struct('name', {}, 'scale', {}, 'file', {}, 'options', {}, 'shrink', {}, 'recipe', {});
for scale = 2:4
    fast = cascade(2, once, struct('stride', 2));
    fast.stageOptions{2} = struct('side', 5, 'hashBits', 4, 'anchorsPerBucket', 16);
    recipes(end + 1) = recipe('fast', scale, fast, [], ...
                              ['fast: two stages on a patch grid of stride 2, side 7 then side 5 (4 hash bits, ' ...
                               '16 anchors per bucket), one round of back-projection after each']); %#ok<AGROW>
    recipes(end + 1) = recipe('default', scale, cascade(2, rounds, struct()), [], ...
                              'default: two stages of side 7, two rounds of back-projection after each'); %#ok<AGROW>
    [opts, shrink, text] = best_recipe(rounds);
    recipes(end + 1) = recipe('best', scale, opts, shrink, text); %#ok<AGROW>
end
end

function r = recipe(name, scale, options, shrink, text)
r = struct('name', name, 'scale', scale, 'file', sprintf(file_pattern(name), scale), 'options', options, ...
           'shrink', shrink, 'recipe', text);
end

function pattern = file_pattern(name)
% The pattern of the file names of the shipped model NAME, from the list
% beside this script, which the toolbox and the command-line program read.
list = fullfile(fileparts(mfilename('fullpath')), 'shipped_models.txt');
lines = strsplit(fileread(list), {sprintf('\n'), sprintf('\r')});
for k = 1:numel(lines)
    words = strsplit(strtrim(lines{k}));
    if numel(words) == 2 && lines{k}(1) ~= '#' && strcmp(words{1}, name)
        pattern = words{2};
        return;
    end
end
error('velkor:badModel', 'shipped_recipes: the list %s names no model "%s".', list, name);
end

function opts = cascade(stages, rounds, extra)
% STAGES stages of today's default recipe, with the options EXTRA for all.
opts = struct('maxPatches', 3e6, 'prior', 2, 'seed', 1, 'side', 7, 'hashBits', 5, ...
              'anchorsPerBucket', 4, 'stages', stages, 'backProjection', rounds);
later = struct('hashBits', 3, 'anchorsPerBucket', 16);
so = cell(1, stages);
so{1} = struct('backProjection', rounds);
for s = 2:stages
    so{s} = later;
    if s < stages
        so{s}.backProjection = rounds;
    end
end
opts.stageOptions = so;
names = fieldnames(extra);
for f = 1:numel(names)
    opts.(names{f}) = extra.(names{f});
end
end

function [opts, shrink, text] = best_recipe(rounds)
% Chosen on the validation split (models/TUNING.md), within three times
% the default's time on one thread: five stages of side 7 at every scale
% (a side-9 first stage scored higher at x3 and x4 but took more than 3x),
% each fitted on 6 million patches, which costs training time only.
shrink = [0.8 0.6];
opts = cascade(5, rounds, struct('maxPatches', 6e6));
text = ['best: five stages of side 7 on 6 million patches each, two rounds of back-projection after ' ...
        'each, trained on the photographs and copies shrunk to 0.8 and 0.6'];
end
