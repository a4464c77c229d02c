% EVALUATE_DEFAULT_MODELS Score the default models against bicubic.
%   Run from the repository root after data/fetch_photographs.sh (make
%   evaluate does both):
%       octave-cli --no-gui --norc --no-history --quiet models/evaluate_default_models.m
%   Prints, for x2, x3 and x4, the luma PSNR and SSIM of bicubic and of the
%   default model on every photograph of the validation split
%   (data/cache/photos/val, never used in training) and their means.
%   Set the environment variable VELKOR_EVAL_DIR to score another folder.

root = pwd();
addpath(fullfile(root, 'toolbox'));
velkor_setup;
folder = getenv('VELKOR_EVAL_DIR');
if isempty(folder)
    folder = fullfile(root, 'data', 'cache', 'photos', 'val');
end
if ~exist(folder, 'dir')
    error('velkor:noPhotographs', 'No folder %s: run data/fetch_photographs.sh first.', folder);
end
means = zeros(3, 4);
for s = 2:4
    r = velkor_evaluate(folder, s, velkor_load_model(s));
    means(s - 1, :) = [r(end).bicubicPsnr, r(end).bicubicSsim, r(end).modelPsnr, r(end).modelSsim];
end
fprintf('\nMeans over %s:\n', folder);
fprintf('  scale   bicubic PSNR   SSIM    Velkor PSNR   SSIM     gain\n');
for s = 2:4
    fprintf('  x%d      %9.2f   %.4f   %9.2f   %.4f   %+.2f dB\n', s, means(s - 1, :), ...
            means(s - 1, 3) - means(s - 1, 1));
end
