% TIME_DEFAULT_MODELS Time the default models on 1-megapixel grey images.
%   Run from the repository root:
%       octave-cli --no-gui --norc --no-history --quiet models/time_default_models.m
%   For each default model prints the median of 5 runs of
%     - the upscaling passes ("upscaleImagePar") of every stage of the model
%       in turn on a 1000 x 1000 single image that is already enlarged
%       (1 megapixel out), and
%     - velkor_upscale of a 1000 x 1000 grey uint8 image (1 megapixel in,
%       SCALE^2 megapixels out), bicubic enlargement included.
%   OMP_NUM_THREADS, set before Octave starts, limits the threads.

root = pwd();
addpath(fullfile(root, 'toolbox'));
velkor_setup;
rng(7, 'twister');
enlarged = single(imresize(rand(500, 500), 2, 'bicubic'));
input = uint8(255 * imresize(rand(250, 250), 4, 'bicubic'));
threads = getenv('OMP_NUM_THREADS');
if isempty(threads)
    threads = sprintf('%d (all cores)', nproc());
end
fprintf('Threads: %s\n', threads);
fprintf('  model           pass on 1000x1000   velkor_upscale of 1000x1000 grey\n');
for s = 2:4
    model = velkor_load_model(s);
    if isfield(model, 'stages')
        stages = num2cell(model.stages);
    else
        stages = {model};
    end
    upscalers = cellfun(@VelkorSuperRes, stages, 'UniformOutput', false);
    refine = @() cellfun(@(u) u.upscaleImagePar(enlarged), upscalers, 'UniformOutput', false);
    refine();                                        % warm-up
    pass = zeros(1, 5);
    whole = zeros(1, 5);
    for k = 1:5
        t = tic;
        refine();
        pass(k) = toc(t);
        t = tic;
        velkor_upscale(input, model);
        whole(k) = toc(t);
    end
    cellfun(@delete, upscalers);
    fprintf('  velkor_x%d.mat   %8.3f s           %8.3f s (%dx%d out)\n', s, median(pass), ...
            median(whole), 1000 * s, 1000 * s);
end
