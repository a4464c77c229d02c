% velkor_build in GNU Octave, in the copy of the repository's sources in
% the folder VELKOR_COPY: its checks and failures first, then the build
% into its default folder, which velkor_setup must then find. The folder
% VELKOR_WORK takes the broken copies.
copy = getenv('VELKOR_COPY');
work = getenv('VELKOR_WORK');
unsetenv('VELKOR_MEX_DIR');

% The options and the output folder are checked before anything is built.
addpath(fullfile(copy, 'toolbox'));
bad = {{'OpenMP', 'yes'}, 'velkor:badOption', 'option "OpenMP" must be true, false or ''auto'''; ...
       {'Native', 2}, 'velkor:badOption', 'option "Native" must be true or false'; ...
       {'Verbose', 'no'}, 'velkor:badOption', 'option "Verbose" must be true or false'; ...
       {'Threads', 4}, 'velkor:badOption', 'the names are "OpenMP", "Native" and "Verbose"'; ...
       {work, 'OpenMP'}, 'velkor:badOption', 'name-value pairs'; ...
       {3}, 'velkor:usage', 'OUTDIR must be a folder name'};
for k = 1:rows(bad)
  check_error(@() velkor_build(bad{k, 1}{:}), bad{k, 2:3});
end
rmpath(fullfile(copy, 'toolbox'));

% A failing step names what failed (the compiler's messages go to the
% terminal) and puts back the environment variables that carry mkoctfile's flags.
setenv('CXXFLAGS', '-O1 -DVELKOR_SENTINEL');
unsetenv('XTRA_CXXFLAGS');
noList = fullfile(work, 'no-list');
mkdir(noList);
copyfile(fullfile(copy, 'toolbox'), fullfile(noList, 'toolbox'));
addpath(fullfile(noList, 'toolbox'));
check_error(@() velkor_build(fullfile(work, 'out1'), 'Verbose', false), 'velkor:buildFailed', ...
            'the list of sources');
rmpath(fullfile(noList, 'toolbox'));
copyfile(fullfile(copy, 'memory'), fullfile(noList, 'memory'));
fid = fopen(fullfile(noList, 'core_sources.txt'), 'w');
fprintf(fid, '# a source that is not there\nmemory/buffer.cpp\nmemory/missing.cpp\n');
fclose(fid);
addpath(fullfile(noList, 'toolbox'));
check_error(@() velkor_build(fullfile(work, 'out2'), 'Verbose', false), 'velkor:buildFailed', ...
            'compiling memory/missing.cpp failed');
assert(strcmp(getenv('CXXFLAGS'), '-O1 -DVELKOR_SENTINEL'), 'CXXFLAGS put back after a failure');
assert(isempty(getenv('XTRA_CXXFLAGS')), 'XTRA_CXXFLAGS put back (unset) after a failure');
rmpath(fullfile(noList, 'toolbox'));
unsetenv('CXXFLAGS');

% The build into the default folder, <copy>/mex, which velkor_setup finds
% first when VELKOR_MEX_DIR is not set.
addpath(fullfile(copy, 'toolbox'));
t = tic;
built = velkor_build();
printf('velkor_build: %.1f s\n', toc(t));
expect_equal(built, fullfile(copy, 'mex'), 'velkor_build''s default folder');
assert(isempty(getenv('CXXFLAGS')) && isempty(getenv('XTRA_CXXFLAGS')), 'no flags left in the environment');
expect_equal(velkor_setup(), fullfile(copy, 'mex'), 'the folder velkor_setup found');
% The image libraries are installed here: the module of the image files is
% built with the others, and reads what it writes.
expect_equal(exist('VelkorFiles_interface_mex'), 3, 'velkor_build built VelkorFiles_interface_mex');
expect_equal(fileparts(which('VelkorFiles_interface_mex')), fullfile(copy, 'mex'), 'the module of the image files beside the others');

x = imread(fullfile(copy, 'data', 'sample', 'honey-bee.png'));
y = velkor_upscale(x(1:40, 1:50, :), 2);
expect_equal(size(y), [80 100 3], 'an upscaled crop');
disp('check_velkor_build: all checks passed');
