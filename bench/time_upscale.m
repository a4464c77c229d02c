% TIME_UPSCALE Time the whole-image path from Octave with the default models.
%   Run from the repository root:
%       VELKOR_MEX_DIR=build/mex octave-cli --no-gui --norc --no-history --quiet bench/time_upscale.m
%   For uint8 images, RGB and grey, of about 1 and 4 megapixels out, at x2,
%   x3 and x4, prints the median of 5 runs of
%     - velkor_upscale(img, scale), the toolbox function as it is now;
%     - U.upscale(img), the same job through an upscaler U =
%       VelkorUpscaler(scale) built once (no model lookup or cache);
%     - the passes alone, VelkorSuperRes_interface_mex('upscaleImagePar', h,
%       plane) of every stage of the model in turn, from the plane that the
%       module refines: the image's luma (or the grey image) in 0..1,
%       enlarged by the upscaler's own bicubic (the whole job adds the
%       back-projection between and after them);
%     - imresize(img, scale, 'bicubic') of the image package,
%   and a markdown table with the ratios of the whole calls to the pass and
%   to imresize. Each run times the four calls one after the other, so that
%   all four see the machine in the same state, and then a probe: the
%   upscaler's enlargement of a 256 x 256 plane, two parallel regions with
%   little work in them. It takes a millisecond or two, the call itself
%   included, when every thread starts at once; when other work holds a
%   core, each region waits several milliseconds for a thread to get one.
%   Every stage of the whole job runs such regions, so the probe's time
%   says how much of the short stages on this run was waiting.
%
%   The images are smooth random textures: octaves of uniform noise enlarged
%   bicubic from 1/4 to 1/32 of the image's side, weighted by their period as
%   in natural images; the RGB channels share three quarters of their
%   texture, so that they are correlated as in photographs.
%
%   The modules use all cores unless OMP_NUM_THREADS, set before Octave
%   starts, says otherwise; the script prints what it runs with.

1;  % a script file, not a function file

function img = smooth_texture(side, planes)
% A side x side x planes array of smooth random textures in about 0..1.
img = zeros(side, side, planes);
for period = [4 8 16 32]
    coarse = rand(ceil(side / period) + 3, ceil(side / period) + 3, planes);
    img = img + period * imresize(coarse, [side side], 'bicubic');
end
for k = 1:planes
    p = img(:, :, k);
    img(:, :, k) = 0.02 + 0.96 * (p - min(p(:))) / (max(p(:)) - min(p(:)));
end
end

function [upscaler, passes] = instances(model)
% The whole job for MODEL, an upscaler as the toolbox builds it (every
% stage and its back-projection), and one pass instance of the module per
% stage, made from the stage's fourteen model values.
upscaler = VelkorUpscaler(model);
if isfield(model, 'stages')
    stages = num2cell(model.stages);
else
    stages = {model};
end
passes = cell(1, numel(stages));
for k = 1:numel(stages)
    args = VelkorSuperRes.modelValues(stages{k});
    passes{k} = VelkorSuperRes_interface_mex('new', args{:});
end
end

function out = run_passes(passes, plane)
% Every stage's pass in turn.
out = plane;
for k = 1:numel(passes)
    out = VelkorSuperRes_interface_mex('upscaleImagePar', passes{k}, out);
end
end

function img = test_image(side, rgb)
% A uint8 test image, grey or RGB.
shared = smooth_texture(side, 1);
if rgb
    img = uint8(255 * (0.75 * repmat(shared, [1 1 3]) + 0.25 * smooth_texture(side, 3)));
else
    img = uint8(255 * shared);
end
end

root = pwd();
addpath(fullfile(root, 'toolbox'));
mexDir = velkor_setup;
rand('twister', 20261223);  % the same images on every run

threadsVar = getenv('OMP_NUM_THREADS');
if isempty(threadsVar)
    threads = sprintf('%d (OMP_NUM_THREADS unset: all cores)', nproc());
else
    threads = sprintf('%s (OMP_NUM_THREADS)', threadsVar);
end
fprintf('nproc: %d of %d processors; threads: %s\n', nproc(), nproc('all'), threads);
fprintf('MEX modules: %s\n', mexDir);
upscaleFile = which('velkor_upscale');
info = dir(upscaleFile);
fprintf('velkor_upscale: %s (modified %s)\n', upscaleFile, info.date);
fprintf('Octave %s, image package %s\n', OCTAVE_VERSION, pkg('list', 'image'){1}.version);

runs = 5;
probe = single(rand(256, 256));
scales = [2 3 4];
megapixels = [1 4];
rows = {};
for s = scales
    model = velkor_load_model(s);
    [upscaler, passes] = instances(model);
    for rgb = [true false]
        for mp = megapixels
            side = round(1000 * sqrt(mp) / s);
            img = test_image(side, rgb);
            if rgb
                ycc = rgb2ycbcr(double(img) / 255);
                luma = ycc(:, :, 1);
            else
                luma = double(img) / 255;
            end
            plane = upscaler.enlarge(single(luma));

            % One untimed call of each first: instances, caches and pages
            % warmed up, and the outputs kept to compare.
            viaToolbox = velkor_upscale(img, s);
            viaUpscaler = upscaler.upscale(img);
            run_passes(passes, plane);
            imresize(img, s, 'bicubic');
            difference = max(abs(double(viaToolbox(:)) - double(viaUpscaler(:))));

            t = zeros(5, runs);
            for k = 1:runs
                tic; velkor_upscale(img, s); t(1, k) = toc;
                tic; upscaler.upscale(img); t(2, k) = toc;
                tic; run_passes(passes, plane); t(3, k) = toc;
                tic; imresize(img, s, 'bicubic'); t(4, k) = toc;
                tic; upscaler.enlarge(probe); t(5, k) = toc;
            end
            m = median(t, 2);
            if rgb
                kind = 'RGB uint8';
            else
                kind = 'grey uint8';
            end
            rows{end + 1} = sprintf(['| %s | %d x %d | x%d | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f | ' ...
                                     '%.2f | %.2f | %d | %.2f |'], ...
                                    kind, size(viaUpscaler, 1), size(viaUpscaler, 2), s, 1e3 * m(1:4), ...
                                    m(1) / m(3), m(2) / m(3), m(1) / m(4), m(2) / m(4), difference, ...
                                    1e3 * m(5));
            fprintf('  %s\n', rows{end});
        end
    end
    delete(upscaler);
    cellfun(@(h) VelkorSuperRes_interface_mex('delete', h), passes);
end

fprintf(['\nMedian of %d runs, milliseconds per call. velkor_upscale and upscaler: the whole job; pass: ' ...
         'upscaleImagePar of every stage in turn from the enlarged luma; imresize: bicubic of the image package. The max ' ...
         'difference is the largest, in levels, between the results of velkor_upscale and the upscaler; ' ...
         'probe: the upscaler''s enlargement of a 256 x 256 plane, a millisecond or two when the ' ...
         'threads start at once, far more when they wait for cores.\n\n'], runs);
fprintf(['| image | out | scale | velkor_upscale | upscaler | pass | imresize | velkor_upscale / pass | ' ...
         'upscaler / pass | velkor_upscale / imresize | upscaler / imresize | max diff | probe |\n']);
fprintf('|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n');
fprintf('%s\n', rows{:});
