function compare_models_speed(otherDir)
%COMPARE_MODELS_SPEED Time velkor_upscale with the default models and with other model files.
%   COMPARE_MODELS_SPEED(OTHERDIR) times the native job (VelkorUpscaler's
%   upscale, as velkor_upscale runs it) of a 1000 x 1000 uint8 image, grey
%   and RGB, at x2, x3 and x4, with models/velkor_xN.mat and with
%   OTHERDIR/velkor_xN.mat, the two taking turns, 9 runs each after a
%   warm-up, and prints milliseconds per output megapixel (median and
%   range) and the ratio of the medians. Run from the repository root, for
%   example against the models of an earlier commit:
%       mkdir /tmp/old && for s in 2 3 4; do git show REV:models/velkor_x$s.mat > /tmp/old/velkor_x$s.mat; done
%       octave-cli --no-gui --norc --no-history --quiet --eval \
%         "addpath('models'); compare_models_speed('/tmp/old')"
root = pwd();
addpath(fullfile(root, 'toolbox'));
velkor_setup;
rng(7, 'twister');
images = {uint8(255 * imresize(rand(250, 250), 4, 'bicubic')), ...
          uint8(255 * imresize(rand(250, 250, 3), 4, 'bicubic'))};
kinds = {'grey', 'RGB'};
fprintf('| scale | image | default models (ms/MP) | other models (ms/MP) | ratio |\n|---|---|---|---|---|\n');
for s = 2:4
    ours = VelkorUpscaler(s);
    other = VelkorUpscaler(fullfile(otherDir, sprintf('velkor_x%d.mat', s)));
    for k = 1:numel(images)
        x = images{k};
        ours.upscale(x);
        other.upscale(x);
        t = zeros(2, 9);
        for r = 1:size(t, 2)
            tic; ours.upscale(x); t(1, r) = toc;
            tic; other.upscale(x); t(2, r) = toc;
        end
        ms = 1e3 * t / (numel(x(:, :, 1)) * s ^ 2 / 1e6);
        fprintf('| x%d | %s | %.1f (%.1f-%.1f) | %.1f (%.1f-%.1f) | %.2f |\n', s, kinds{k}, median(ms(1, :)), ...
                min(ms(1, :)), max(ms(1, :)), median(ms(2, :)), min(ms(2, :)), max(ms(2, :)), ...
                median(ms(1, :)) / median(ms(2, :)));
    end
    delete(ours);
    delete(other);
end
end
