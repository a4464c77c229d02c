% What the toolbox shows of itself: the display of the three wrapper
% classes (every number of the model read back from the table and compared
% with the model it was built from, the threads setting, a deleted
% instance), velkor_info's report (the version from CMakeLists.txt and the
% fields it had before), and the overview velkor_help against Contents.m,
% package/INDEX and the toolbox's files.
root = getenv('VELKOR_ROOT');
addpath(fullfile(root, 'toolbox'));
velkor_setup;

function rows = stage_rows(text, withRounds)
  % The numbers of each row of a stage table in TEXT (and, with
  % WITHROUNDS, the text of its last column), in the order shown.
  if withRounds
    found = regexp(text, '^ +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+)  (\S[^\n]*)$', 'tokens', ...
                   'lineanchors');
  else
    found = regexp(text, '^ +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+)$', 'tokens', 'lineanchors');
  end
  rows = struct('numbers', {}, 'rounds', {});
  for k = 1:numel(found)
    t = found{k};
    rows(k).numbers = str2double(t(1:(6 + withRounds)));
    rows(k).rounds = '';
    if withRounds
      rows(k).rounds = t{end};
    end
  end
end

function expected = stage_numbers(stage)
  expected = double([stage.side, stage.anchorCount, stage.hashBits, 2 ^ stage.hashBits, ...
                     stage.stride, stage.margin]);
end

function has(text, part, what)
  assert(~isempty(strfind(text, part)), sprintf('%s: "%s" is not in\n%s', what, part, text));
end

function hasnt(text, part, what)
  assert(isempty(strfind(text, part)), sprintf('%s: "%s" is in\n%s', what, part, text));
end

% Models to show: the default cascade, one with rounds after the first
% stage only from the stage and after the last from the cascade, and one
% stage whose rounds are the model's own. Each case lists the rounds
% expected after each stage ([iterations step], [] for none).
x3 = velkor_load_model(3);
mixed = x3;
mixed.stages(1).backProjection = struct('iterations', 1, 'step', 0.5);
mixed.stages(2).backProjection = [];
mixed.backProjection = struct('iterations', 3, 'step', 0.25);
single_stage = first_stage(velkor_load_model(2));
single_stage.backProjection = struct('iterations', 4, 'step', 0.75);
none = first_stage(x3);
file = fullfile(root, 'models', 'velkor_x3.mat');
x3rounds = arrayfun(@(s) [s.backProjection.iterations, s.backProjection.step], x3.stages, ...
                    'UniformOutput', false);
fast3 = velkor_load_model(3, 'fast');
fast3rounds = arrayfun(@(s) [s.backProjection.iterations, s.backProjection.step], fast3.stages, ...
                       'UniformOutput', false);
best2 = velkor_load_model(2, 'best');
best2rounds = arrayfun(@(s) [s.backProjection.iterations, s.backProjection.step], best2.stages, ...
                       'UniformOutput', false);
cases = {
  % what               constructor inputs        model            source shown     rounds after each stage
  'default x3 by scale', {3},                   x3,              file,            x3rounds
  'a file, 2 threads',  {file, 'Threads', 2},   x3,              file,            x3rounds
  'a shipped name',     {'best'},               best2,           fullfile(root, 'models', 'velkor_x2_best.mat'), best2rounds
  'a name and a scale', {'FAST', 'Scale', 3},   fast3,           fullfile(root, 'models', 'velkor_x3_fast.mat'), fast3rounds
  'mixed rounds',       {mixed},                mixed,           'a model struct', {[1 0.5], [3 0.25]}
  'one stage',          {single_stage},         single_stage,    'a model struct', {[4 0.75]}
  'no rounds',          {none},                 none,            'a model struct', {[]}
};
for c = 1:size(cases, 1)
  [what, args, model, source, rounds] = cases{c, :};
  U = VelkorUpscaler(args{:});
  text = evalc('disp(U)');
  if isfield(model, 'stages')
    stages = num2cell(model.stages);
  else
    stages = {model};
  end
  word = 'stages';
  if numel(stages) == 1
    word = 'stage';
  end
  has(text, sprintf('VelkorUpscaler: scale %d, %d %s, from %s', model.scale, numel(stages), word, source), what);
  rows = stage_rows(text, true);
  assert(numel(rows) == numel(stages), sprintf('%s: %d stage rows for %d stages\n%s', what, numel(rows), numel(stages), text));
  for k = 1:numel(stages)
    expect_equal(rows(k).numbers, [k, stage_numbers(stages{k})], sprintf('%s: stage %d', what, k));
    if isempty(rounds{k})
      expect_equal(rows(k).rounds, 'none', sprintf('%s: rounds after stage %d', what, k));
    else
      word = 'rounds';
      if rounds{k}(1) == 1
        word = 'round';
      end
      expect_equal(rows(k).rounds, sprintf('%d %s, step %g', rounds{k}(1), word, rounds{k}(2)), ...
                   sprintf('%s: rounds after stage %d', what, k));
    end
  end
  if any(strcmp(args, 'Threads'))
    has(text, 'threads: at most 2', what);
  else
    has(text, 'threads: all cores', what);
  end
  hasnt(text, 'deleted', what);
  % Typing the name shows the same, under the name.
  shown = evalc('U');
  has(shown, 'U =', [what ', the display']);
  has(shown, text, [what ', the display']);
  delete(U);
  has(evalc('disp(U)'), 'deleted: its methods raise the error velkor:deleted', [what ', deleted']);
end

% VelkorSuperRes: a stage of a cascade (its scale known) and the fourteen
% values (no scale); Velkor: the patch side.
st = x3.stages(2);
args14 = VelkorSuperRes.modelValues(st);
passes = {
  'a stage',         {st},      sprintf('one stage, trained for scale %d', x3.scale)
  'fourteen values', args14,    'one stage'
};
for c = 1:size(passes, 1)
  [what, args, head] = passes{c, :};
  S = VelkorSuperRes(args{:});
  text = evalc('S');
  has(text, ['VelkorSuperRes: the upscaling pass of ' head sprintf('\n')], what);
  rows = stage_rows(text, false);
  assert(numel(rows) == 1, sprintf('%s: one stage row\n%s', what, text));
  expect_equal(rows.numbers, stage_numbers(st), what);
  hasnt(text, 'deleted', what);
  delete(S);
  has(evalc('disp(S)'), 'deleted', [what ', deleted']);
end
T = Velkor(6, velkor_default_filters(6));
text = evalc('T');
has(text, 'Velkor: patch orientation transform of 6 x 6 patches (36 values)', 'Velkor');
hasnt(text, 'deleted', 'Velkor');
T.delete();
has(evalc('disp(T)'), 'deleted: its methods raise the error velkor:deleted', 'Velkor, deleted');

% velkor_info: the fields it had, and the new ones; the version is the one
% of project() in CMakeLists.txt.
info = velkor_info();
old = {'isa', 'isaBest', 'isaBuilt', 'isaForced', 'threads', 'mexDir', 'models'};
names = fieldnames(info);
expect_equal(names(1:numel(old))', old, 'velkor_info keeps its fields first, in their order');
cmake = strsplit(fileread(fullfile(root, 'CMakeLists.txt')), sprintf('\n'));
line = cmake{strncmp(cmake, 'project(Velkor VERSION ', 23)};
version = strtok(line(24:end), ' )');
expect_equal(info.version, version, 'the version of velkor_info');
expect_equal(info.toolboxDir, fullfile(root, 'toolbox'), 'the toolbox folder');
expect_equal(info.imagePackage, exist('imresize') ~= 0 && exist('rgb2ycbcr') ~= 0, ...
             'velkor_info says whether the image functions are at hand');
report = evalc('velkor_info');
has(report, ['Velkor ' version sprintf('\n')], 'the report names the version');
has(report, info.mexDir, 'the report names the modules'' folder');
has(report, sprintf('threads          %d', info.threads), 'the report gives the threads');
for k = 1:numel(info.models)
  has(report, info.models{k}, 'the report lists each default model');
end
expect_equal(evalc('velkor_setup(''Verbose'', true)'), report, 'velkor_setup(''Verbose'', true) reports as velkor_info');

% The overview names every function and class of Contents.m, Contents.m
% and package/INDEX list every file of the toolbox, and no two files of
% the toolbox differ only in letter case (they would overwrite each other
% on the file systems of Windows and macOS).
overview = evalc('velkor_help');
contents = fileread(fullfile(root, 'toolbox', 'Contents.m'));
index = fileread(fullfile(root, 'package', 'INDEX'));
files = dir(fullfile(root, 'toolbox', '*.m'));
listed = regexp(contents, '^%   (\w+) +- ', 'tokens', 'lineanchors');
listed = cellfun(@(t) t{1}, listed, 'UniformOutput', false);
for k = 1:numel(listed)
  has(overview, listed{k}, 'velkor_help names what Contents.m lists');
end
for k = 1:numel(files)
  [~, name] = fileparts(files(k).name);
  if strcmp(name, 'Contents')
    continue;
  end
  assert(any(strcmp(listed, name)), sprintf('Contents.m lists %s', name));
  if ~strcmp(name, 'velkor_build')        % not in the package
    assert(~isempty(regexp(index, ['^ ' name '$'], 'once', 'lineanchors')), sprintf('package/INDEX lists %s', name));
  end
end
lower_names = lower({files.name});
assert(numel(unique(lower_names)) == numel(lower_names), 'no two toolbox files differ only in letter case');
check_error(@() velkor_help(1), 'velkor:usage', 'Usage: velkor_help (it takes no inputs');
printf('show: %d upscalers, %d passes, velkor_info %s, %d names in the overview\n', ...
       size(cases, 1), size(passes, 1), info.version, numel(listed));
