% TIME_PASS Time the upscaling pass of one build's module as a whole call.
%   VELKOR_MEX_DIR=DIR octave-cli --no-gui --norc --no-history --quiet bench/time_pass.m [RUNS]
%   Run from the repository root. Builds one instance of the pass module in
%   DIR (VelkorSuperRes_interface_mex) with the first stage of the shipped
%   x2 model of this checkout (side 7, 128 anchors) and times RUNS calls
%   (default 7, after one untimed call) of
%       VelkorSuperRes_interface_mex('upscaleImagePar', h, plane)
%   on a 1024 x 1024 single plane: a smooth random texture, the same on
%   every run. It prints one line, "pass_ms median min max", the median and
%   range of the calls in milliseconds, so that two builds (today's and one
%   of bench/build_commit.sh) can be run in alternating processes and their
%   lines compared. Only the module's own interface is used, which older
%   commits share. The module runs on the threads OMP_NUM_THREADS gives it
%   (set it before Octave starts).

1;  % a script file, not a function file

args = argv();
runs = 7;
if ~isempty(args)
    runs = str2double(args{1});
end
mexDir = getenv('VELKOR_MEX_DIR');
if isempty(mexDir)
    error('velkor:usage', 'time_pass: set VELKOR_MEX_DIR to the folder of the modules to time.');
end
addpath(mexDir);

s = load(fullfile('models', 'velkor_x2.mat'));
m = s.stages(1);
h = VelkorSuperRes_interface_mex('new', m.anchors, m.regressors, m.anchorCount, m.defaultRegressor, ...
                                 m.stride, m.margin, m.reserved, m.hashCentres, m.hashBits, ...
                                 m.hashThresholds, m.bucketCounts, m.bucketStarts, m.side, m.filters);

rand('twister', 20261226);
side = 1024;
plane = zeros(side, side);
for period = [4 16 64]
    coarse = rand(ceil(side / period) + 3);
    plane = plane + period * interp2(coarse, linspace(1, rows(coarse) - 2, side)', linspace(1, columns(coarse) - 2, side), 'cubic');
end
plane = single((plane - min(plane(:))) / (max(plane(:)) - min(plane(:))));

VelkorSuperRes_interface_mex('upscaleImagePar', h, plane);
ms = zeros(1, runs);
for k = 1:runs
    t = tic();
    VelkorSuperRes_interface_mex('upscaleImagePar', h, plane);
    ms(k) = 1000 * toc(t);
end
VelkorSuperRes_interface_mex('delete', h);
printf('pass_ms %.1f %.1f %.1f\n', median(ms), min(ms), max(ms));
