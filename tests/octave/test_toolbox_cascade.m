% Cascades and back-projection through the toolbox: a second stage improves
% on the first, every stage and the back-projection run in the native job
% in order, a cascade survives save and load, broken stages are refused, and
% a single-stage file still gives the job it always gave.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;
root = getenv('VELKOR_ROOT');

photo = imread(fullfile(root, 'data', 'sample', 'honey-bee.png'));
tiny = {photo(61:180, 201:350, :)};
opts = struct('side', 5, 'hashBits', 3, 'anchorsPerBucket', 2, 'maxPatches', 20000, ...
              'minPerAnchor', 50, 'iterations', 5, 'seed', 4, 'verbose', false);
single_ = velkor_train(tiny, 2, opts);
opts.stages = 2;
opts.stageOptions = {struct(), struct('side', 3, 'hashBits', 2)};
cascade = velkor_train(tiny, 2, opts);
assert(isequal(size(cascade.stages), [1 2]) && cascade.scale == 2, 'two stages of x2');
assert(cascade.stages(2).side == 3 && cascade.stages(2).hashBits == 2, 'stage 2 takes its own options');
first = rmfield(single_, 'provenance');
assert(isequal(cascade.stages(1), first), 'stage 1 is the model that one stage alone gives');
r1 = velkor_evaluate(tiny, 2, single_, 'quiet', true);
r2 = velkor_evaluate(tiny, 2, cascade, 'quiet', true);
printf('training image: one stage %.3f dB, two stages %.3f dB\n', r1(1).modelPsnr, r2(1).modelPsnr);
assert(r2(1).modelPsnr > r1(1).modelPsnr + 0.05, 'the second stage improves on the first');

% The native job runs bicubic, stage 1, stage 2, then the back-projection,
% bit for bit as the separate commands do (a grey single image in 0..1,
% whose result is limited to 0..1).
lr = single(rgb2gray(tiny{1}(1:2:end, 1:2:end, :))) / 255;
U = VelkorUpscaler(single_);
s1 = VelkorSuperRes(cascade.stages(1));
s2 = VelkorSuperRes(cascade.stages(2));
up = U.enlarge(lr);
clip = @(x) min(max(x, 0), 1);
assert(isequal(velkor_upscale(lr, cascade), clip(s2.upscaleImagePar(s1.upscaleImagePar(up)))), ...
       'a cascade is its stages in a row');
withBp = cascade;
withBp.backProjection = struct('iterations', 2, 'step', 0.5);
st = cascade.stages(1);
values = VelkorSuperRes.modelValues(st);
h = VelkorUpscale_interface_mex('new', values{:}, 2);
refined = s2.upscaleImagePar(s1.upscaleImagePar(up));
projected = VelkorUpscale_interface_mex('backProject', h, refined, lr, 2, 0.5);
out = velkor_upscale(lr, withBp);
assert(isequal(out, clip(projected)), 'the back-projection runs after the last stage');
shrink = @(x) imresize(double(x), 0.5, 'bicubic');
before = norm(shrink(refined) - double(lr), 'fro');
after = norm(shrink(projected) - double(lr), 'fro');
assert(after < 0.75 * before, sprintf('back-projection draws the result towards the input (%.3g -> %.3g)', before, after));
% Rounds after stage 1 as well: stage 2 then learns from the back-projected
% result, and the job runs the rounds between the stages.
between = opts;
between.stageOptions{1} = struct('backProjection', struct('iterations', 1, 'step', 1));
between.backProjection = struct('iterations', 2, 'step', 0.5);
cb = velkor_train(tiny, 2, between);
assert(isequal([cb.stages.backProjection], [between.stageOptions{1}.backProjection, between.backProjection]), ...
       'each stage records the rounds after it');
assert(isequal(cb.stages(1), setfield(first, 'backProjection', between.stageOptions{1}.backProjection)), ...
       'stage 1 is the single-stage model with the rounds after it');
assert(~isequal(cb.stages(2).regressors, cascade.stages(2).regressors), 'stage 2 learns from the back-projected result');
t1 = VelkorSuperRes(cb.stages(1));
t2 = VelkorSuperRes(cb.stages(2));
mid = VelkorUpscale_interface_mex('backProject', h, t1.upscaleImagePar(up), lr, 1, 1);
want = VelkorUpscale_interface_mex('backProject', h, t2.upscaleImagePar(mid), lr, 2, 0.5);
assert(isequal(velkor_upscale(lr, cb), clip(want)), 'rounds run after the stage that holds them');
twice = cb;
twice.backProjection = struct('iterations', 1, 'step', 1);
try
    velkor_upscale(lr, twice);
    error('rounds given twice were accepted');
catch err
    assert(strcmp(err.identifier, 'velkor:badModel') && ~isempty(strfind(err.message, 'given twice')), err.message);
end
delete(t1); delete(t2);
VelkorUpscale_interface_mex('delete', h);
delete(U); delete(s1); delete(s2);

% An empty backProjection is none: in a struct array of stages only the
% stage that back-projects needs to say so, and the model runs as the one
% that spells out iterations = 0.
partial = cascade;
partial.stages = rmfield(partial.stages, intersect(fieldnames(partial.stages), {'backProjection'}));
partial.stages(1).backProjection = struct('iterations', 1, 'step', 1);
spelled = partial;
spelled.stages(2).backProjection = struct('iterations', 0, 'step', 1);
assert(isempty(partial.stages(2).backProjection), 'stage 2 has an empty backProjection');
assert(isequal(velkor_upscale(lr, partial), velkor_upscale(lr, spelled)), 'an empty backProjection is none');
emptyTop = cascade;
emptyTop.backProjection = [];
assert(isequal(velkor_upscale(lr, emptyTop), velkor_upscale(lr, cascade)), 'an empty top-level backProjection is none');

% Save and load keep every stage and the back-projection.
file = [tempname() '.mat'];
velkor_save_model(file, withBp);
again = velkor_load_model(file);
delete(file);
assert(isequal(again, withBp), 'a cascade round-trips through save and load');
rgb = tiny{1}(1:2:end, 1:2:end, :);
assert(isequal(velkor_upscale(rgb, again), velkor_upscale(rgb, withBp)), 'the loaded cascade gives the same image');

% Broken stages and back-projection settings are refused with the stage named.
cases = {
    @(m) setfield(m, 'stages', m.stages([])), 'field "stages" must be a non-empty struct array of stages.';
    @(m) subsasgn(m, substruct('.', 'stages', '()', {2}, '.', 'regressors'), single(1)), ...
        'stage 2 of 2: field "regressors" must hold';
    @(m) subsasgn(m, substruct('.', 'stages', '()', {1}, '.', 'scale'), 3), ...
        'stage 1 of 2: scale 3 differs from the model''s scale 2.';
    @(m) subsasgn(m, substruct('.', 'stages', '()', {2}, '.', 'hashBits'), 31), ...
        'stage 2 of 2: hashBits must lie in 0..30 (it is 31).';
    @(m) setfield(m, 'backProjection', struct('iterations', -1, 'step', 1)), ...
        'backProjection.iterations must lie in 0..1000 (it is -1).';
    @(m) setfield(m, 'backProjection', struct('iterations', 1, 'step', NaN)), ...
        'backProjection.step must be a finite real scalar.';
    @(m) setfield(m, 'backProjection', struct('iterations', 2, 'step', 1e39)), ...
        'backProjection.step must lie within the range of single precision, -3.4028e+38 .. 3.4028e+38 (it is 1e+39).';
    @(m) subsasgn(m, substruct('.', 'stages', '()', {1}, '.', 'backProjection'), struct('iterations', 1, 'step', -1e39)), ...
        'stage 1 of 2: backProjection.step must lie within the range of single precision';
    @(m) setfield(m, 'backProjection', 2), ...
        'field "backProjection" must be a struct with fields "iterations" and "step".'};
for k = 1:size(cases, 1)
    broken = cases{k, 1}(cascade);
    try
        velkor_upscale(rgb, broken);
        error('case %d: a broken cascade was accepted', k);
    catch err
        assert(strcmp(err.identifier, 'velkor:badModel'), sprintf('case %d: identifier %s', k, err.identifier));
        assert(~isempty(strfind(err.message, cases{k, 2})), sprintf('case %d: message "%s"', k, err.message));
    end
end
try
    VelkorSuperRes(cascade);
    error('VelkorSuperRes took a cascade');
catch err
    assert(strcmp(err.identifier, 'velkor:usage'), 'VelkorSuperRes names the cascade');
end

% A single-stage file (the first stage of the default x2 model, saved on
% its own as models were saved before cascades) loads and gives the job it
% always did: bicubic, then its one pass.
model = velkor_load_model(2);
if isfield(model, 'stages')
    model = model.stages(1);
    if isfield(model, 'backProjection')
        model = rmfield(model, 'backProjection');
    end
end
file = [tempname() '.mat'];
save('-v7', file, '-struct', 'model');
single1 = velkor_load_model(file);
delete(file);
assert(~isfield(single1, 'stages') && isequal(single1, model), 'a single-stage file loads as it was saved');
U = VelkorUpscaler(single1);
S = VelkorSuperRes(single1);
grey = single(rgb2gray(photo(1:80, 1:96, :))) / 255;
assert(isequal(velkor_upscale(grey, single1), clip(S.upscaleImagePar(U.enlarge(grey)))), ...
       'a single-stage file gives bicubic and its pass, bit for bit');
delete(U); delete(S);
printf('cascade tests passed\n');

