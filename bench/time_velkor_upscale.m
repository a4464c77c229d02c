% TIME_VELKOR_UPSCALE Time velkor_upscale(img, 2) as a user calls it.
%   With the toolbox and a build's modules on the path (velkor_setup, or
%   pkg load velkor), for example
%       octave-cli --no-gui --norc --no-history --quiet \
%           --eval "addpath('toolbox'); velkor_setup; source('bench/time_velkor_upscale.m')"
%   upscales an RGB uint8 image of 1024 x 1024 pixels (a smooth random
%   texture, the same in every run) x2 with the default model, once to
%   load the model and warm up, then RUNS times (the environment variable RUNS, default 5), and prints
%   the median, fastest and slowest call and what the modules ran with:
%       velkor_upscale rgb uint8 1024 x 1024 x2: median 212.3 ms (205.1 .. 220.4), 5 runs, level avx512, 15 threads
%   OMP_NUM_THREADS, set before Octave starts, limits the threads.

1;  % a script file, not a function file

runs = str2double(getenv('RUNS'));
if ~(runs >= 1)
    runs = 5;
end
rand('seed', 1024);
img = zeros(1024, 1024, 3);
for period = [4 16 64]
    coarse = rand(1024 / period + 3, 1024 / period + 3, 3);
    img = img + period * imresize(coarse, [1024 1024], 'bicubic');
end
img = uint8(255 * (img - min(img(:))) / (max(img(:)) - min(img(:))));
velkor_upscale(img, 2);
ms = zeros(1, runs);
for k = 1:runs
    t = tic();
    out = velkor_upscale(img, 2);
    ms(k) = 1000 * toc(t);
end
ms = sort(ms);
level = 'unknown';
threads = NaN;
try
    info = velkor_info();
    level = info.isa;
    threads = info.threads;
catch
    % a toolbox older than velkor_info, or modules older than what it asks
end
printf('velkor_upscale rgb uint8 1024 x 1024 x2: median %.1f ms (%.1f .. %.1f), %d runs, level %s, %g threads\n', ...
       median(ms), ms(1), ms(end), runs, level, threads);
