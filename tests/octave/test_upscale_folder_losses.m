% The ways velkor_upscale_folder could lose data, one row each: links at
% names like a temporary file's must not be written through; an output
% that is an input through a link is refused before any work; a full disk
% (a small tmpfs, as root) fails the file with its reason and keeps an
% earlier output; two Octave processes writing one folder each get every
% file done by exactly one of them, and every output whole; Ctrl-C during
% a write (SIGINT to an octave-cli child) leaves no temporary file, keeps
% the earlier output and still returns the report. Every row ends with no
% file in the output folder but the outputs.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;
warning('off', 'velkor:badFile');
here = fileparts(mfilename('fullpath'));
octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
if ~exist(octave, 'file')
  octave = 'octave-cli';
end
setenv('VELKOR_ROOT', make_absolute_filename(getenv('VELKOR_ROOT')));
setenv('VELKOR_MEX_DIR', make_absolute_filename(getenv('VELKOR_MEX_DIR')));

root = tempname();
mkdir(root);
confirm_recursive_rmdir(false, 'local');
removeRoot = onCleanup(@() rmdir(root, 's'));
rand('seed', 3);

function names = listing(folder)
  % Every entry of FOLDER, hidden ones and links included.
  list = dir(folder);
  names = sort(setdiff({list.name}, {'.', '..'}));
end

function bytes = contents(file)
  fid = fopen(file, 'r');
  bytes = fread(fid, Inf, 'uint8=>uint8');
  fclose(fid);
end

function put(file, img)
  % An image written through the layer, as an earlier output.
  assert(strcmp(VelkorFiles_interface_mex('write', file, img, [], true), 'written'), ['cannot write ' file]);
end

function expect_whole(file, input)
  % FILE holds velkor_upscale of the image in INPUT at x2.
  expect_equal(VelkorFiles_interface_mex('read', file), velkor_upscale(VelkorFiles_interface_mex('read', input), 2), ...
               ['the output ' file]);
end

function c = start_child(octave, here, dir, in, out, overwrite, go)
  % An octave-cli running folder_child.m on IN and OUT, its output in DIR.
  c.out = fullfile(dir, 'child.txt');
  command = sprintf(['VELKOR_FOLDER_IN=''%s'' VELKOR_FOLDER_OUT=''%s'' VELKOR_FOLDER_OVERWRITE=%s VELKOR_FOLDER_GO=''%s'' ' ...
                     'exec ''%s'' --no-gui --norc --no-history --quiet --path ''%s'' ''%s'' > ''%s'' 2>&1'], ...
                    in, out, overwrite, go, octave, fullfile(here, 'lib'), fullfile(here, 'folder_child.m'), c.out);
  [i, o, c.pid] = popen2('sh', {'-c', command});
  fclose(i);
  fclose(o);
end

function text = child_text(c)
  text = '';
  if exist(c.out, 'file')
    text = fileread(c.out);
  end
end

function text = wait_child(c, seconds)
  % The child's output once it has ended; killed after SECONDS.
  t = tic;
  while waitpid(c.pid, WNOHANG) ~= c.pid
    if toc(t) > seconds
      kill(c.pid, SIG().KILL);
      waitpid(c.pid);
      error('the child did not end within %d s:\n%s', seconds, child_text(c));
    end
    pause(0.02);
  end
  text = child_text(c);
end

function wait_ready(c, seconds)
  t = tic;
  while isempty(strfind(child_text(c), 'ready'))
    assert(toc(t) < seconds, sprintf('the child was not ready within %d s:\n%s', seconds, child_text(c)));
    pause(0.02);
  end
end

% 1. Links at names like the temporary file's: the old fixed name
% (.NAME.velkor-partial) and names of the layer's form lead to a file
% outside; none is written through, and the output is a file of its own.
in = fullfile(root, 'in1');
out = fullfile(root, 'out1');
mkdir(in);
mkdir(out);
imwrite(uint8(255 * rand(12, 14, 3)), fullfile(in, 'a.png'));
victim = fullfile(root, 'victim.txt');
fid = fopen(victim, 'w');
fprintf(fid, 'keep me\n');
fclose(fid);
links = {'.a.png.velkor-partial', '.vk-aaaaaa', '.vk-000000', '.vk-a.png'};
for k = 1:numel(links)
  symlink(victim, fullfile(out, links{k}));
end
report = velkor_upscale_folder(in, out, 2, 'Progress', false);
expect_equal(report.status, 'done', 'links at temporary names: the file done');
expect_equal(fileread(victim), sprintf('keep me\n'), 'links at temporary names: the file they lead to is untouched');
[~, err] = lstat(fullfile(out, 'a.png'));
assert(err == 0 && S_ISREG(lstat(fullfile(out, 'a.png')).mode), 'the output is a regular file');
expect_whole(fullfile(out, 'a.png'), fullfile(in, 'a.png'));
expect_equal(listing(out), sort([links, {'a.png'}]), 'links at temporary names: nothing but the output added');
printf('links at temporary names: not written through\n');

% 2. An output that is an input through a link, either way round, with
% and without 'Overwrite': refused before any work, the input unchanged.
in = fullfile(root, 'in2');
out = fullfile(root, 'out2');
mkdir(in);
mkdir(out);
imwrite(uint8(255 * rand(10, 11)), fullfile(in, 'b.png'));
imwrite(uint8(255 * rand(10, 11)), fullfile(out, 'c.png'));
symlink(fullfile(in, 'b.png'), fullfile(out, 'b.png'));  % the output is a link to the input
symlink(fullfile(out, 'c.png'), fullfile(in, 'c.png'));  % the input is a link to the output
before = {contents(fullfile(in, 'b.png')), contents(fullfile(out, 'c.png'))};
for overwrite = [false true]
  check_error(@() velkor_upscale_folder(in, out, 2, 'Progress', false, 'Overwrite', overwrite), 'velkor:badFolder', ...
              sprintf('velkor_upscale_folder: the output "%s" is the input file "%s" (a link leads from one to the other)', ...
                      fullfile(out, 'b.png'), fullfile(in, 'b.png')));
  check_error(@() velkor_upscale_folder({fullfile(in, 'c.png')}, out, 2, 'Progress', false, 'Overwrite', overwrite), ...
              'velkor:badFolder', sprintf('the output "%s" is the input file "%s"', fullfile(out, 'c.png'), fullfile(in, 'c.png')));
end
expect_equal({contents(fullfile(in, 'b.png')), contents(fullfile(out, 'c.png'))}, before, 'the inputs unchanged');
expect_equal(listing(out), {'b.png', 'c.png'}, 'an output that is an input: nothing written');
printf('an output that is an input through a link: refused\n');

% 3. A full disk: a tmpfs of 128 KiB, an output of about 1 MB (noise does
% not compress). Without an output before, the file fails with the
% layer's reason and nothing is left; with 'Overwrite' over an earlier
% output, that output is kept as it was.
in = fullfile(root, 'in3');
mkdir(in);
imwrite(uint8(255 * rand(300, 300, 3)), fullfile(in, 'd.png'));
disk = fullfile(root, 'disk');
mkdir(disk);
[status, text] = system(sprintf('mount -t tmpfs -o size=128k tmpfs ''%s'' 2>&1', disk));
if status ~= 0
  printf('a full disk: skipped, a tmpfs cannot be mounted here (%s)\n', strtrim(text));
else
  unwind_protect
    report = velkor_upscale_folder(in, disk, 2, 'Progress', false);
    expect_equal(report.status, 'failed', 'a full disk: the file failed');
    expect_equal(report.message, sprintf('velkor_upscale_folder: cannot write "%s": cannot be written: the disk is full.', ...
                                         fullfile(disk, 'd.png')), 'a full disk: the reason');
    assert(isempty(listing(disk)), 'a full disk: nothing left');
    earlier = uint8(magic(8));
    put(fullfile(disk, 'd.png'), earlier);
    report = velkor_upscale_folder(in, disk, 2, 'Progress', false, 'Overwrite', true);
    expect_equal(report.status, 'failed', 'a full disk with Overwrite: the file failed');
    expect_equal(VelkorFiles_interface_mex('read', fullfile(disk, 'd.png')), earlier, 'a full disk: the earlier output kept');
    expect_equal(listing(disk), {'d.png'}, 'a full disk with Overwrite: nothing left but the earlier output');
  unwind_protect_cleanup
    system(sprintf('umount ''%s''', disk));
  end_unwind_protect
  printf('a full disk: failed with its reason, the earlier output kept\n');
end

% 4. Two Octave processes writing one folder, started together: each
% file is done by exactly one of them (the other finds it there), and
% every output is whole.
in = fullfile(root, 'in4');
out = fullfile(root, 'out4');
mkdir(in);
names = arrayfun(@(k) sprintf('f%d.png', k), 1:8, 'UniformOutput', false);
for k = 1:numel(names)
  imwrite(uint8(255 * rand(120, 130, 3)), fullfile(in, names{k}));
end
go = fullfile(root, 'go4');
children = {};
for k = 1:2
  dir = fullfile(root, sprintf('child4_%d', k));
  mkdir(dir);
  children{k} = start_child(octave, here, dir, in, out, 'false', go);
end
cellfun(@(c) wait_ready(c, 120), children);
fclose(fopen(go, 'w'));
texts = cellfun(@(c) wait_child(c, 120), children, 'UniformOutput', false);
for k = 1:numel(names)
  file = regexptranslate('escape', fullfile(in, names{k}));
  done = cellfun(@(t) numel(regexp(t, ['(^|\n)done ' file '\n'])), texts);
  skipped = cellfun(@(t) numel(regexp(t, ['(^|\n)skipped ' file '\n'])), texts);
  assert(sum(done) == 1 && sum(skipped) == 1, sprintf('two writers: %s done %d and skipped %d times:\n%s\n%s', ...
                                                        names{k}, sum(done), sum(skipped), texts{:}));
  expect_whole(fullfile(out, names{k}), fullfile(in, names{k}));
end
expect_equal(listing(out), sort(names), 'two writers: nothing but the outputs');
printf('two writers: every file done once (%d and %d), every output whole\n', ...
       cellfun(@(t) numel(strfind(t, 'done ')), texts));

% 5. Ctrl-C during a write: SIGINT to the child once its temporary file
% appears in the output folder, over an earlier output with 'Overwrite'.
% The child returns its report (that file failed, the next skipped, the
% warning velkor:interrupted), the earlier output is kept and no
% temporary file is left.
in = fullfile(root, 'in5');
out = fullfile(root, 'out5');
mkdir(in);
mkdir(out);
imwrite(uint16(65535 * rand(900, 900, 3)), fullfile(in, 'g1.png'));
imwrite(uint8(255 * rand(20, 20)), fullfile(in, 'g2.png'));
earlier = uint8(magic(6));
put(fullfile(out, 'g1.png'), earlier);
go = fullfile(root, 'go5');
dir = fullfile(root, 'child5');
mkdir(dir);
c = start_child(octave, here, dir, in, out, 'true', go);
wait_ready(c, 120);
fclose(fopen(go, 'w'));
t = tic;
while isequal(listing(out), {'g1.png'})
  assert(waitpid(c.pid, WNOHANG) ~= c.pid, sprintf('Ctrl-C: the child ended before its write:\n%s', child_text(c)));
  assert(toc(t) < 120, 'Ctrl-C: no temporary file appeared within 120 s');
  pause(0.005);
end
kill(c.pid, SIG().INT);
text = wait_child(c, 60);
assert(~isempty(strfind(text, 'returned')), sprintf('Ctrl-C: the report was not returned:\n%s', text));
assert(~isempty(strfind(text, sprintf('failed %s\n', fullfile(in, 'g1.png')))), ['Ctrl-C: the file written failed:' text]);
assert(~isempty(strfind(text, sprintf('skipped %s\n', fullfile(in, 'g2.png')))), ['Ctrl-C: the next file skipped:' text]);
assert(~isempty(strfind(text, 'warning velkor:interrupted')), ['Ctrl-C: the warning velkor:interrupted:' text]);
expect_equal(listing(out), {'g1.png'}, 'Ctrl-C: no temporary file left');
expect_equal(VelkorFiles_interface_mex('read', fullfile(out, 'g1.png')), earlier, 'Ctrl-C: the earlier output kept');
printf('Ctrl-C during a write: no temporary file, the earlier output kept, the report returned\n');
disp('test_upscale_folder_losses: all checks passed');
