% BUSY_MACHINE Time velkor_upscale of the sample photograph x2 on all
% threads and on one, alternating in one process. bench/busy_machine.sh
% runs it (with the toolbox and a build's modules on the path) and reads
% its last line:
%     calls all 41.2 43.0 40.9 one 288.1 290.3 287.7
% the milliseconds of each call, all threads (the default) and then
% 'Threads', 1. CALLS (environment, default 3) sets the calls of each; one
% untimed call of each comes first (the model's load, the threads' start).

1;  % a script file, not a function file

calls = str2double(getenv('CALLS'));
if ~(calls >= 1)
    calls = 3;
end
here = fileparts(mfilename('fullpath'));
img = imread(fullfile(here, '..', 'data', 'sample', 'honey-bee.png'));
velkor_upscale(img, 2);
velkor_upscale(img, 2, 'Threads', 1);
all_ms = zeros(1, calls);
one_ms = zeros(1, calls);
for k = 1:calls
    t = tic();
    velkor_upscale(img, 2);
    all_ms(k) = 1000 * toc(t);
    t = tic();
    velkor_upscale(img, 2, 'Threads', 1);
    one_ms(k) = 1000 * toc(t);
end
printf('calls all%s one%s\n', sprintf(' %.1f', all_ms), sprintf(' %.1f', one_ms));
