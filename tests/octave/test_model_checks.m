% The toolbox's model check and velkor_train's option checks against the
% upscaling module, which is the reference: a valid model changed in one
% field (or an option of a valid training) must be refused by the toolbox
% exactly when the module refuses the same raw values in "new",
% "addStage" or "backProjection". A model the toolbox takes must then build
% and upscale. The few rows the toolbox refuses although the module takes
% them are marked with the reason; for those only the toolbox's refusal is
% checked, and a note is printed while the module still takes them.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;

function why = module_refusal(m)
  % The module's sentence when it refuses the raw fields of model M, '' when
  % it takes them: every stage in order ("new" with the scale, then
  % "addStage"), each stage's rounds after it, a single stage's or the
  % cascade's own backProjection after the last.
  stages = {m};
  if isfield(m, 'stages')
    stages = num2cell(m.stages);
  end
  h = [];
  why = '';
  try
    for k = 1:numel(stages)
      s = stages{k};
      args = VelkorSuperRes.modelValues(s);
      if k == 1
        h = VelkorUpscale_interface_mex('new', args{:}, m.scale);
      else
        VelkorUpscale_interface_mex('addStage', h, args{:});
      end
      rounds = [];
      if isfield(s, 'backProjection')
        rounds = s.backProjection;
      end
      if k == numel(stages) && isfield(m, 'stages') && isfield(m, 'backProjection')
        rounds = m.backProjection;
      end
      if ~isempty(rounds)
        VelkorUpscale_interface_mex('backProjection', h, rounds.iterations, rounds.step);
      end
    end
  catch err
    if ~strcmp(err.identifier, 'velkor:badInput')
      error('the module failed with %s (%s)', err.identifier, err.message);
    end
    why = err.message;
  end
  if ~isempty(h)
    VelkorUpscale_interface_mex('delete', h);
  end
end

function why = toolbox_refusal(build, id, img)
  % The toolbox's sentence when BUILD() is refused with identifier ID, ''
  % when it gives a model or upscaler that then upscales IMG. Any other
  % failure (the module refusing what the toolbox let through) is a fault.
  why = '';
  try
    made = build();
  catch err
    if ~strcmp(err.identifier, id)
      error('not refused by the toolbox, but then failed with %s (%s)', err.identifier, err.message);
    end
    why = err.message;
    return;
  end
  if isstruct(made)
    made = VelkorUpscaler(made);
  end
  out = made.upscale(img);
  delete(made);
  ratio = size(out) ./ size(img);
  assert(isa(out, class(img)) && ratio(1) == ratio(2) && ratio(1) == fix(ratio(1)), ...
         'the upscaler gives an image of the class, a whole number of times larger');
end

function check_rows(what, rows, img)
  % Each row: label, the build through the toolbox, the identifier of its
  % refusal, the module's verdict (a function giving its sentence or ''),
  % the reason why the toolbox refuses what the module may take ('' for
  % none), and the words of the faulty input that a refusal by the toolbox
  % must name. The rows that the module still takes although the toolbox
  % refuses them are listed under their reason.
  notes = cell(0, 2);
  for k = 1:size(rows, 1)
    [label, build, id, module, stricter, names] = rows{k, :};
    try
      byToolbox = toolbox_refusal(build, id, img);
      byModule = module();
    catch err
      error('%s: %s', label, err.message);
    end
    if ~isempty(byToolbox) && isempty(strfind(byToolbox, names))
      error('%s: the toolbox''s sentence does not name "%s": %s', label, names, byToolbox);
    end
    if ~isempty(stricter)
      if isempty(byToolbox)
        error('%s: the toolbox took it (%s)', label, stricter);
      end
      if isempty(byModule)
        notes(end + 1, :) = {label, stricter}; %#ok<AGROW>
      end
    elseif isempty(byToolbox) ~= isempty(byModule)
      if isempty(byToolbox)
        error('%s: the toolbox took it, the module refused it: %s', label, byModule);
      end
      error('%s: the module took it, the toolbox refused it: %s', label, byToolbox);
    end
  end
  printf('test_model_checks: %d %s; the toolbox alone refuses %d that the module takes:\n', ...
         size(rows, 1), what, size(notes, 1));
  reasons = unique(notes(:, 2));
  for k = 1:numel(reasons)
    printf('  %s: %s\n', reasons{k}, strjoin(notes(strcmp(notes(:, 2), reasons{k}), 1)', ', '));
  end
end

function m = set_path(m, path, v)
  % M with the field at PATH ('stride', 'backProjection.step',
  % 'stages(2).side') set to V.
  m = eval(sprintf('subsasgn(m, %s, v)', path_subs(path)));
end

function s = path_subs(path)
  parts = strsplit(path, '.');
  terms = {};
  for p = 1:numel(parts)
    [name, index] = strtok(parts{p}, '(');
    terms{end + 1} = sprintf('''.'', ''%s''', name); %#ok<AGROW>
    if ~isempty(index)
      terms{end + 1} = sprintf('''()'', {%s}', index(2:end - 1)); %#ok<AGROW>
    end
  end
  s = sprintf('substruct(%s)', strjoin(terms, ', '));
end

model = velkor_load_model(2);      % a cascade of two stages, each with its rounds
stage = first_stage(model);        % its first stage as a single-stage model, scale 2
stage.backProjection = struct('iterations', 2, 'step', 1);
img = uint8(255 * rand(14, 17));
assert(isempty(module_refusal(model)) && isempty(module_refusal(stage)), 'the module takes both models');

% Values of one scalar field, each made from the field's valid value V.
truncated = 'the module truncates a fractional scalar toward zero, and so runs another model than the one given';
logicalTaken = 'the module takes true as 1; the toolbox takes no logical value for a number';
logicalPending = 'the module refuses a logical scale or count of rounds once its check of them is strict';
kinds = {
  'NaN',                 @(v) NaN;
  'Inf',                 @(v) Inf;
  '-Inf',                @(v) -Inf;
  'negative',            @(v) -1;
  '1e39',                @(v) 1e39;
  '2^31',                @(v) 2 ^ 31;
  'below -2^31',         @(v) -2 ^ 31 - 1;
  'fractional',          @(v) double(v) + 0.5;
  'logical true',        @(v) true;
  'sparse',              @(v) sparse(double(v));
  'complex',             @(v) complex(double(v), 1);
  'empty',               @(v) [];
  'two values',          @(v) [v, v];
  'text',                @(v) 'a';
  'int16',               @(v) int16(v);
  'single',              @(v) single(v)};
% Per field: where it lies in the single stage, and which kinds the
% toolbox refuses although the module takes them.
scalars = {
  'anchorCount',               {'fractional', truncated; 'logical true', logicalTaken};
  'stride',                    {'fractional', truncated; 'logical true', logicalTaken};
  'margin',                    {'fractional', truncated; 'logical true', logicalTaken};
  'reserved',                  {'fractional', truncated; 'logical true', logicalTaken};
  'hashBits',                  {'fractional', truncated; 'logical true', logicalTaken};
  'side',                      {'fractional', truncated; 'logical true', logicalTaken};
  'scale',                     {'logical true', logicalPending};
  'backProjection.iterations', {'logical true', logicalPending};
  'backProjection.step',       {'logical true', logicalTaken}};
rows = {};
for f = 1:size(scalars, 1)
  [path, exceptions] = scalars{f, :};
  v = eval(['stage.' path]);
  for k = 1:size(kinds, 1)
    m = set_path(stage, path, kinds{k, 2}(v));
    stricter = '';
    at = find(strcmp(exceptions(:, 1), kinds{k, 1}));
    if ~isempty(at)
      stricter = exceptions{at, 2};
    end
    rows(end + 1, :) = {sprintf('%s %s', path, kinds{k, 1}), @() VelkorUpscaler(m), 'velkor:badModel', ...
                        @() module_refusal(m), stricter, path}; %#ok<AGROW>
  end
end

% Tables: the class, the count of values, the shape and the values.
extra = 'the module reads the leading values of a table longer than the model''s sizes and ignores the rest';
flat = 'the module reads a table of another shape as flat memory, in the wrong order';
nonFinite = 'the module takes NaN and Inf in a table (a non-finite regressor makes the whole image NaN)';
tableKinds = {
  'double',          @(t) double(t);
  'int64',           @(t) int64(t);
  'logical',         @(t) t ~= 0;
  'complex',         @(t) complex(t, t);
  'sparse',          @(t) sparse(double(reshape(t, size(t, 1), [])));
  'one value fewer', @(t) t(1:end - 1);
  'one value more',  @(t) [t(:); t(1)];
  'as a row',        @(t) t(:)';
  'transposed',      @(t) permute(t, [2 1 3]);
  'empty',           @(t) t([]);
  'NaN in one value', @(t) setfield(t, {1}, NaN);
  'Inf in one value', @(t) setfield(t, {numel(t)}, Inf)};
% Per table: the kinds the toolbox refuses although the module takes them.
% Columns (hashThresholds, the bucket tables) may be rows; a square table
% transposed (the regressors, dim x dim each) is another valid table.
matrix = {'one value more', extra; 'as a row', flat; 'transposed', flat};
column = {'one value more', extra};
values = {'NaN in one value', nonFinite; 'Inf in one value', nonFinite};
tables = {
  'anchors',          [matrix; values];
  'regressors',       [matrix(1:2, :); values];
  'defaultRegressor', [matrix(1:2, :); values];
  'hashCentres',      [matrix; values];
  'hashThresholds',   [column; values];
  'bucketCounts',     column;
  'bucketStarts',     column;
  'filters',          [matrix; values]};
for f = 1:size(tables, 1)
  [name, exceptions] = tables{f, :};
  for k = 1:size(tableKinds, 1)
    if isinteger(stage.(name)) && any(strcmp(tableKinds{k, 1}, {'complex', 'NaN in one value', 'Inf in one value'}))
      continue;            % an int32 table holds no NaN or Inf, and Octave has no complex int32
    end
    m = stage;
    m.(name) = tableKinds{k, 2}(stage.(name));
    stricter = '';
    at = find(strcmp(exceptions(:, 1), tableKinds{k, 1}));
    if ~isempty(at)
      stricter = exceptions{at, 2};
    end
    rows(end + 1, :) = {sprintf('%s %s', name, tableKinds{k, 1}), @() VelkorUpscaler(m), 'velkor:badModel', ...
                        @() module_refusal(m), stricter, ['"' name '"']}; %#ok<AGROW>
  end
end

% Values with a meaning of their own: the ranges, the buckets, models
% without patches or anchors, the scale's bounds, and later stages and
% their rounds in the cascade.
used = find(stage.bucketCounts > 0);
last = used(end);
emptied = stage;                   % bucket 1 emptied (its anchors unused), its start out of the table
emptied.bucketCounts(used(1)) = 0;
emptied.bucketStarts(used(1)) = -7;
noPatches = stage;                 % side 0: no patches, the job is bicubic
noPatches.side = 0;
for name = {'anchors', 'regressors', 'defaultRegressor', 'hashCentres', 'filters'}
  noPatches.(name{1}) = single([]);
end
noHash = stage;                    % no hash bits: one bucket of every anchor
noHash.hashBits = 0;
noHash.hashCentres = single([]);
noHash.hashThresholds = single([]);
noHash.bucketCounts = int32(stage.anchorCount);
noHash.bucketStarts = int32([0; stage.anchorCount]);
noAnchors = stage;                 % no anchors: every patch takes the default regressor
noAnchors.anchorCount = 0;
noAnchors.anchors = single([]);
noAnchors.regressors = single([]);
noAnchors.bucketCounts(:) = 0;
pending = 'the module refuses a scale above 100 once its scale check is whole numbers of 1..100';
special = {
  'stride 0',                    set_path(stage, 'stride', 0), '', 'stride';
  'margin 0',                    set_path(stage, 'margin', 0), '', 'margin';
  'margin 2^31-1',               set_path(stage, 'margin', 2 ^ 31 - 1), '', 'margin';
  'reserved -2^31',              set_path(stage, 'reserved', -2 ^ 31), '', 'reserved';
  'hashBits 31',                 set_path(stage, 'hashBits', 31), '', 'hashBits';
  'hashBits 0 with its tables',  noHash, '', 'hashBits';
  'side 0 with its tables',      noPatches, '', 'side';
  'side 0, tables of side 7',    set_path(stage, 'side', 0), extra, '"anchors"';
  'anchorCount 0 with its tables', noAnchors, '', 'anchor';
  'a bucket past the anchor table', set_path(stage, sprintf('bucketStarts(%d)', last), ...
                                             int32(stage.anchorCount - stage.bucketCounts(last) + 1)), '', 'bucket';
  'a bucket before the anchor table', set_path(stage, sprintf('bucketStarts(%d)', used(1)), int32(-1)), '', 'bucket';
  'a negative bucket count',     set_path(stage, sprintf('bucketCounts(%d)', used(1)), int32(-1)), '', 'bucketCounts';
  'an empty bucket starting anywhere', emptied, '', 'bucket';
  'scale 0',                     set_path(stage, 'scale', 0), '', 'scale';
  'scale 1',                     set_path(stage, 'scale', 1), '', 'scale';
  'scale 100',                   set_path(stage, 'scale', 100), '', 'scale';
  'scale 101',                   set_path(stage, 'scale', 101), pending, 'scale';
  'scale 2^31-1',                set_path(stage, 'scale', 2 ^ 31 - 1), pending, 'scale';
  'iterations 1000',             set_path(stage, 'backProjection.iterations', 1000), '', 'backProjection.iterations';
  'iterations 1001',             set_path(stage, 'backProjection.iterations', 1001), '', 'backProjection.iterations';
  'iterations 0',                set_path(stage, 'backProjection.iterations', 0), '', 'backProjection.iterations';
  'step 0',                      set_path(stage, 'backProjection.step', 0), '', 'backProjection.step';
  'step realmax single',         set_path(stage, 'backProjection.step', realmax('single')), '', 'backProjection.step';
  'step -realmax single',        set_path(stage, 'backProjection.step', -double(realmax('single'))), '', 'backProjection.step';
  'step single Inf',             set_path(stage, 'backProjection.step', single(1e39)), '', 'backProjection.step';
  'cascade stage 2 side 0',      set_path(model, 'stages(2).side', 0), extra, 'stage 2 of 2: field "anchors"';
  'cascade stage 2 hashBits 31', set_path(model, 'stages(2).hashBits', 31), '', 'stage 2 of 2: hashBits';
  'cascade stage 2 stride true', set_path(model, 'stages(2).stride', true), logicalTaken, 'stage 2 of 2: field "stride"';
  'cascade stage 2 regressors one value fewer', set_path(model, 'stages(2).regressors', model.stages(2).regressors(1:end - 1)), '', 'stage 2 of 2: field "regressors"';
  'cascade stage 2 NaN regressor', set_path(model, 'stages(2).regressors', ...
                                            setfield(model.stages(2).regressors, {5}, NaN)), nonFinite, 'stage 2 of 2: field "regressors"';
  'cascade stage 1 step 1e39',   set_path(model, 'stages(1).backProjection.step', 1e39), '', 'stage 1 of 2: backProjection.step';
  'cascade stage 1 step sparse', set_path(model, 'stages(1).backProjection.step', sparse(1)), '', 'stage 1 of 2: field "backProjection.step"';
  'cascade stage 2 iterations 2.5', set_path(model, 'stages(2).backProjection.iterations', 2.5), '', 'stage 2 of 2: field "backProjection.iterations"';
  'cascade rounds after the last, step sparse', ...
      setfield(set_path(model, 'stages(2).backProjection.iterations', 0), 'backProjection', ...
               struct('iterations', 1, 'step', sparse(0.5))), '', 'field "backProjection.step"'};
for k = 1:size(special, 1)
  m = special{k, 2};
  rows(end + 1, :) = {special{k, 1}, @() VelkorUpscaler(m), 'velkor:badModel', @() module_refusal(m), ...
                      special{k, 3:4}}; %#ok<AGROW>
end
% The cascade's scale, in the model and in every stage.
for s = {0, 101, 2.5, true}
  m = model;
  m.scale = s{1};
  [m.stages.scale] = deal(s{1});
  stricter = '';
  if s{1} == 101, stricter = pending; end
  if islogical(s{1}), stricter = logicalPending; end
  rows(end + 1, :) = {sprintf('cascade scale %s', mat2str(s{1})), @() VelkorUpscaler(m), 'velkor:badModel', ...
                      @() module_refusal(m), stricter, 'scale'}; %#ok<AGROW>
end
check_rows('models', rows, img);

% velkor_train's options that reach the module unchanged: its checks refuse
% exactly what the module refuses, before any training; a training they
% let through gives a model that builds and upscales. (Training's own
% ranges, such as side 2..32, are tested in test_toolbox_errors.m.)
photo = uint8(255 * rand(24, 30));
quick = {'verbose', false, 'maxPatches', 500, 'refinements', 0, 'hashBits', 1, 'iterations', 2};
train = @(varargin) velkor_train({photo}, 2, quick{:}, varargin{:});
function why = rounds_refusal(stage, iterations, step)
  why = module_refusal(set_path(set_path(stage, 'backProjection.iterations', iterations), ...
                                'backProjection.step', step));
end
options = {
  'stride',                    {'fractional', truncated; 'logical true', logicalTaken};
  'margin',                    {'fractional', truncated; 'logical true', logicalTaken};
  'backProjection.iterations', {'logical true', logicalPending};
  'backProjection.step',       {'logical true', logicalTaken}};
trainRows = {};
for f = 1:size(options, 1)
  [path, exceptions] = options{f, :};
  v = eval(['stage.' path]);
  for k = 1:size(kinds, 1)
    x = kinds{k, 2}(v);
    if strncmp(path, 'backProjection', 14)
      bp = set_path(stage.backProjection, path(16:end), x);
      build = @() train('backProjection', bp);
      module = @() rounds_refusal(stage, bp.iterations, bp.step);
    else
      build = @() train(path, x);
      module = @() module_refusal(set_path(stage, path, x));
    end
    stricter = '';
    at = find(strcmp(exceptions(:, 1), kinds{k, 1}));
    if ~isempty(at)
      stricter = exceptions{at, 2};
    end
    trainRows(end + 1, :) = {sprintf('option %s %s', path, kinds{k, 1}), build, 'velkor:badOption', ...
                             module, stricter, path}; %#ok<AGROW>
  end
end
% The same rounds after a stage of a cascade, and the scale.
twoStages = {'stages', 2, 'stageOptions', {struct('side', 3)}};
for step = {sparse(1), 1e39, 0.5}
  bp = struct('iterations', 1, 'step', step{1});
  trainRows(end + 1, :) = {sprintf('option stageOptions{1}.backProjection.step %s', mat2str(full(step{1}))), ...
                           @() train(twoStages{1:3}, {struct('side', 3, 'backProjection', bp)}), ...
                           'velkor:badOption', @() rounds_refusal(stage, bp.iterations, bp.step), '', ...
                           'stageOptions{1}.backProjection.step'}; %#ok<AGROW>
end
for s = {101, true, 2.5}
  m = set_path(stage, 'scale', s{1});
  stricter = '';
  if isequal(s{1}, 101), stricter = pending; end
  if islogical(s{1}), stricter = logicalPending; end
  trainRows(end + 1, :) = {sprintf('SCALE %s', mat2str(s{1})), @() velkor_train({photo}, s{1}, quick{:}), ...
                           'velkor:badScale', @() module_refusal(m), stricter, 'SCALE'}; %#ok<AGROW>
end
check_rows('trainings', trainRows, img);
% An option given in an integer class trains as its value: side int8(12)
% is a patch of 144 values, not of int8's 127.
m = train('side', int8(12), 'hashBits', int8(2));
assert(isequal(size(m.anchors, 1), 144) && m.side == 12 && isa(m.side, 'double'), ...
       'an int8 side trains as the number it holds');
disp('test_model_checks: all checks passed');
