% The Octave process that test_upscale_folder_losses.m runs beside itself:
% velkor_upscale_folder(VELKOR_FOLDER_IN, VELKOR_FOLDER_OUT, 2) with
% 'Overwrite' set to VELKOR_FOLDER_OVERWRITE, started when the file
% VELKOR_FOLDER_GO exists (so that two of them start together). It prints
% "ready", then, once the call has returned, a line "<status> <file>" for
% each entry of the report, the identifier of the last warning and
% "returned".
crash_dumps_octave_core(false);
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;
VelkorFiles_interface_mex('formats');  % the module loaded before the start
printf('ready\n');
fflush(stdout);
go = getenv('VELKOR_FOLDER_GO');
while ~exist(go, 'file')
  pause(0.005);
end
lastwarn('');
report = velkor_upscale_folder(getenv('VELKOR_FOLDER_IN'), getenv('VELKOR_FOLDER_OUT'), 2, 'Progress', false, ...
                               'Overwrite', strcmp(getenv('VELKOR_FOLDER_OVERWRITE'), 'true'), 'Threads', 2);
[~, id] = lastwarn();
for k = 1:numel(report)
  printf('%s %s\n', report(k).status, report(k).file);
end
printf('warning %s\nreturned\n', id);
fflush(stdout);
