function result = tune_options(scale, options, tag)
%TUNE_OPTIONS Train one model with given options and score it on the validation split.
%   RESULT = TUNE_OPTIONS(SCALE, OPTIONS, TAG) trains a model for SCALE on
%   data/cache/photos/train with the velkor_train OPTIONS (quietly), scores
%   it against bicubic on data/cache/photos/val, and prints one line: TAG,
%   mean PSNR/SSIM of bicubic and of the model, the gain, the anchor count,
%   the model's size in memory, the training time and the time of the pass
%   over the validation photographs. RESULT is the mean row of
%   velkor_evaluate. Run from the repository root, for example:
%       octave-cli --no-gui --norc --no-history --quiet --eval \
%         "addpath('models'); tune_options(2, struct('side', 7, 'hashBits', 5, 'maxPatches', 1e6), 's7h5')"
%   The experiments of models/TUNING.md were run this way.

root = pwd();
addpath(fullfile(root, 'toolbox'));
velkor_setup;
options.verbose = false;
t = tic;
model = velkor_train(fullfile(root, 'data', 'cache', 'photos', 'train'), scale, options);
trainSeconds = toc(t);
r = velkor_evaluate(fullfile(root, 'data', 'cache', 'photos', 'val'), scale, model, 'quiet', true);
result = r(end);
w = whos('model');
if isfield(model, 'stages')
    anchors = sum([model.stages.anchorCount]);
else
    anchors = model.anchorCount;
end
fprintf('%-28s x%d  bicubic %.3f/%.4f  Velkor %.3f/%.4f  gain %.3f dB  %4d anchors  %.1f MB  train %3.0f s  pass %.2f s\n', ...
        tag, scale, result.bicubicPsnr, result.bicubicSsim, result.modelPsnr, result.modelSsim, ...
        result.modelPsnr - result.bicubicPsnr, anchors, w.bytes / 1e6, trainSeconds, ...
        sum([r(1:end - 1).seconds]));
end
