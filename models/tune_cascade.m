function results = tune_cascade(scale, options, tag, rounds, steps, oldVal, fromStage)
%TUNE_CASCADE Train a cascade once and score every prefix of its stages, with back-projection.
%   RESULTS = TUNE_CASCADE(SCALE, OPTIONS, TAG, ROUNDS, STEPS) trains a model
%   for SCALE on data/cache/photos/train with the velkor_train OPTIONS
%   (quietly; OPTIONS.stages sets the number of stages), then scores on
%   data/cache/photos/val the first k stages for every k, each followed by
%   every number of back-projection rounds in ROUNDS (default 0) with every
%   step in STEPS (default 1). It prints one line per variant: TAG, the
%   stages used, the rounds and step, mean PSNR/SSIM of bicubic and of the
%   model, the gain, the anchors, the model's size in memory, the training
%   time and the time of the validation upscaling. RESULTS holds the mean
%   rows of velkor_evaluate, with the variant in fields stages, rounds and
%   step. With a sixth argument, the name of a folder holding the earlier,
%   smaller validation split, each line also gives the PSNR/SSIM there; a
%   seventh, FROMSTAGE, leaves out the prefixes of fewer stages. A field
%   OPTIONS.shrink (not a velkor_train option) adds to the training
%   photographs copies of them shrunk by each of its factors (antialiased
%   bicubic imresize; see models/training_photographs.m), and a field
%   OPTIONS.saveTo (a file name) saves the whole trained cascade there with
%   velkor_save_model. Run from the
%   repository root, for example:
%       octave-cli --no-gui --norc --no-history --quiet --eval \
%         "addpath('models'); tune_cascade(2, struct('stages', 2, 'side', 7, 'hashBits', 5, 'prior', 2), 'c2', 0:2)"
%   The cascade experiments of models/TUNING.md were run this way.
if nargin < 4
    rounds = 0;
end
if nargin < 5
    steps = 1;
end
root = pwd();
addpath(fullfile(root, 'toolbox'));
velkor_setup;
options.verbose = false;
shrink = [];
if isfield(options, 'shrink')
    shrink = options.shrink;
    options = rmfield(options, 'shrink');
end
saveTo = '';
if isfield(options, 'saveTo')
    saveTo = options.saveTo;
    options = rmfield(options, 'saveTo');
end
t = tic;
model = velkor_train(training_photographs(fullfile(root, 'data', 'cache', 'photos', 'train'), shrink), ...
                     scale, options);
trainSeconds = toc(t);
if ~isempty(saveTo)
    velkor_save_model(saveTo, model);
end
if isfield(model, 'stages')
    stages = model.stages;
else
    stages = rmfield(model, 'provenance');
end
valDir = fullfile(root, 'data', 'cache', 'photos', 'val');
results = struct([]);
if nargin < 7
    fromStage = 1;
end
for k = fromStage:numel(stages)
    variant = struct('scale', scale, 'stages', stages(1:k));
    w = whos('variant');
    for n = rounds(:)'
        for step = steps(:)'
            if n == 0 && step ~= steps(1)
                continue;
            end
            variant.backProjection = struct('iterations', n, 'step', step);
            r = velkor_evaluate(valDir, scale, variant, 'quiet', true);
            m = r(end);
            old = '';
            if nargin >= 6 && ~isempty(oldVal)
                o = velkor_evaluate(oldVal, scale, variant, 'quiet', true);
                m.oldPsnr = o(end).modelPsnr;
                m.oldSsim = o(end).modelSsim;
                old = sprintf('  earlier split %.3f/%.4f (bicubic %.3f)', o(end).modelPsnr, o(end).modelSsim, ...
                              o(end).bicubicPsnr);
            end
            m.stages = k;
            m.rounds = n;
            m.step = step;
            results = [results, m]; %#ok<AGROW>
            fprintf('%-24s x%d  stages %d  bp %d x %.2f  bicubic %.3f/%.4f  Velkor %.3f/%.4f  gain %.3f dB  %4d anchors  %.1f MB  train %4.0f s  upscale %.2f s%s\n', ...
                    tag, scale, k, n, step, m.bicubicPsnr, m.bicubicSsim, m.modelPsnr, m.modelSsim, ...
                    m.modelPsnr - m.bicubicPsnr, sum([stages(1:k).anchorCount]), w.bytes / 1e6, ...
                    trainSeconds, sum([r(1:end - 1).seconds]), old);
            if exist('OCTAVE_VERSION', 'builtin')
                fflush(stdout);
            end
        end
    end
end
end
