% velkor_upscale_folder on a temporary folder of small synthetic images
% (grey and RGB, uint8 and uint16, PNG, TIFF and JPEG) beside a broken PNG,
% a text file and a subfolder: every output read back equals velkor_upscale
% of its input read back, the broken file is reported and skipped, existing
% outputs are kept unless 'Overwrite' is given, 'Format' sets the format,
% the other options and the scale forms reach velkor_upscale, the progress
% line, 'Quality' and 'Recursive' in one table, the warning of subfolders
% left alone, and the refusals.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;

root = tempname();
mkdir(root);
confirm_recursive_rmdir(false, 'local');
removeRoot = onCleanup(@() rmdir(root, 's'));
in = fullfile(root, 'in');
mkdir(in);
mkdir(fullfile(in, 'sub'));
rand('seed', 5);
imwrite(uint8(255 * rand(23, 17)), fullfile(in, 'grey.png'));
imwrite(uint16(65535 * rand(14, 19)), fullfile(in, 'deep.png'));
imwrite(uint8(255 * rand(19, 21, 3)), fullfile(in, 'colour.tif'));
imwrite(uint8(255 * rand(16, 24, 3)), fullfile(in, 'photo.JPG'));
imwrite(uint8(255 * rand(9, 9)), fullfile(in, 'sub', 'grey.png'));
fid = fopen(fullfile(in, 'broken.png'), 'w');
fwrite(fid, uint8(0:99));
fclose(fid);
fid = fopen(fullfile(in, 'notes.txt'), 'w');
fprintf(fid, 'not an image\n');
fclose(fid);
images = {'colour.tif', 'deep.png', 'grey.png', 'photo.JPG'};

function check_report(report, folder, out, images, broken, status)
  % One entry per image file of FOLDER, in the order of their names, each
  % with STATUS but BROKEN, which failed, and the outputs in OUT.
  names = sort([images, {broken}]);
  assert(isequal(size(report), [numel(names), 1]), 'one report entry per image file');
  for k = 1:numel(names)
    expect_equal(report(k).file, fullfile(folder, names{k}), 'the report''s file');
    expect_equal(report(k).output, fullfile(out, names{k}), 'the report''s output');
    if strcmp(names{k}, broken)
      expect_equal(report(k).status, 'failed', ['the status of ' names{k}]);
      assert(~isempty(strfind(report(k).message, ['cannot read "' fullfile(folder, broken) '" as an image: '])), ...
             'the message names the broken file');
    else
      expect_equal(report(k).status, status, ['the status of ' names{k}]);
    end
  end
end

function check_outputs(folder, out, names, outNames, varargin)
  % Each output read back equals velkor_upscale of its input read back
  % with the arguments VARARGIN; a JPEG output equals that result written
  % as JPEG by the file layer (at its own quality) and read back.
  for k = 1:numel(names)
    expected = velkor_upscale(imread(fullfile(folder, names{k})), varargin{:});
    [~, ~, ext] = fileparts(outNames{k});
    if strcmpi(ext, '.jpg')
      copy = [tempname() '.jpg'];
      expect_equal(VelkorFiles_interface_mex('write', copy, expected, [], false), 'written', 'the JPEG copy written');
      expected = imread(copy);
      delete(copy);
    end
    expect_equal(imread(fullfile(out, outNames{k})), expected, ['the output of ' names{k}]);
  end
end

function names = listing(folder)
  list = dir(folder);
  names = sort({list(~[list.isdir]).name});
end

% The first call: the images done, the broken one reported and skipped,
% the text file and the subfolder left alone.
out = fullfile(root, 'out');              % made by the call
lastwarn('');
report = velkor_upscale_folder(in, out, 2, 'Progress', false);
[msg, id] = lastwarn();
expect_equal(id, 'velkor:badFile', 'the warning''s identifier');
assert(~isempty(strfind(msg, fullfile(in, 'broken.png'))), 'the warning names the broken file');
check_report(report, in, out, images, 'broken.png', 'done');
check_outputs(in, out, images, images, 2);
expect_equal(listing(out), sort(images), 'the files of the output folder');

% Existing outputs are kept, and reported skipped; 'Overwrite', true
% writes them again.
grey = fullfile(out, 'grey.png');
imwrite(uint8(magic(4)), grey);
report = velkor_upscale_folder(in, out, 2, 'Progress', false);
check_report(report, in, out, images, 'broken.png', 'skipped');
expect_equal(imread(grey), uint8(magic(4)), 'a skipped output is left as it was');
report = velkor_upscale_folder(in, out, 2, 'progress', 0, 'OVERWRITE', true);
check_report(report, in, out, images, 'broken.png', 'done');
check_outputs(in, out, images, images, 2);

% 'Format' sets every output's format and extension; with a lossless one,
% the JPEG photograph's output is bit-equal too.
out2 = fullfile(root, 'as png');
report = velkor_upscale_folder(in, out2, 3, 'Format', '.PNG', 'Progress', false);
pngs = {'colour.png', 'deep.png', 'grey.png', 'photo.png'};
expect_equal(sort(cellfun(@(f) f(numel(out2) + 2:end), {report.output}, 'UniformOutput', false)), ...
             sort([pngs, {'broken.png'}]), 'outputs named with the format''s extension');
check_outputs(in, out2, images, pngs, 3);
expect_equal(listing(out2), pngs, 'the files of the output folder in one format');

% A list of files, with a target size and 'Threads' passed to
% velkor_upscale; the progress line ends with the counts, and 'Progress',
% false shows nothing. (No display: the line is drawn in the terminal.)
setenv('DISPLAY', '');
unsetenv('WAYLAND_DISPLAY');
listed = {fullfile(in, 'grey.png'), fullfile(in, 'photo.JPG')};
out3 = fullfile(root, 'list');
shown = evalc('report = velkor_upscale_folder(listed, out3, [40 NaN], ''Format'', ''tif'', ''Threads'', 1, ''Progress'', true);');
expect_equal({report.status}, {'done', 'done'}, 'the listed files done');
check_outputs(in, out3, {'grey.png', 'photo.JPG'}, {'grey.tif', 'photo.tif'}, [40 NaN], 'Threads', 1);
assert(~isempty(regexp(shown, '\r[^\r\n]*2 of 2 files in \d+:\d\d: 2 done, 0 skipped, 0 failed *\n$', 'once')), ...
       sprintf('the progress line ends with the counts: "%s"', shown));
% By default the line is drawn only when the output is a terminal (under
% ctest it is a pipe).
shown = evalc('report = velkor_upscale_folder(listed, out3, [40 NaN], ''Format'', ''tif'', ''Overwrite'', true);');
expect_equal({report.status}, {'done', 'done'}, 'the listed files done again');
if system('test -t 1', false) ~= 0
  expect_equal(shown, '', 'no progress line when the output is not a terminal');
else
  assert(~isempty(strfind(shown, '2 of 2 files in')), 'the progress line on a terminal');
end
shown = evalc('report = velkor_upscale_folder(listed, out3, [40 NaN], ''Format'', ''tif'', ''Progress'', false);');
expect_equal({report.status}, {'skipped', 'skipped'}, 'the listed outputs skipped');
expect_equal(shown, '', 'no progress shown');

% A listed file that does not exist is reported and the others done.
lastwarn('');
report = velkor_upscale_folder({fullfile(in, 'none.png'), fullfile(in, 'grey.png')}, fullfile(root, 'some'), 2, ...
                               'Progress', false);
[msg, id] = lastwarn();
expect_equal(id, 'velkor:badFile', 'the missing file''s warning identifier');
expect_equal(msg, sprintf('velkor_upscale_folder: cannot find the file "%s".', fullfile(in, 'none.png')), ...
             'the missing file''s warning');
expect_equal({report.status}, {'failed', 'done'}, 'a missing file failed, the other done');

% An empty folder gives an empty report.
mkdir(fullfile(root, 'empty'));
report = velkor_upscale_folder(fullfile(root, 'empty'), fullfile(root, 'none out'), 2);
assert(isstruct(report) && isempty(report) && isfield(report, 'status'), 'an empty report');

% The options of the file layer and of the walk, one row each: the call's
% input, output folder and options, the outputs expected (relative to the
% output folder, in the report's order) and a check of the outputs. The
% tree holds a subfolder two deep and a link back to its top (passed
% over); the output folder of the first two rows is inside it, and the
% second row finds it there (passed over too).
tree = fullfile(root, 'tree');
mkdir(fullfile(tree, 'a', 'b'));
mkdir(fullfile(tree, 'c'));
imwrite(uint8(255 * rand(12, 10, 3)), fullfile(tree, 'top.png'));
imwrite(uint8(255 * rand(11, 9)), fullfile(tree, 'a', 'mid.tif'));
imwrite(uint8(255 * rand(8, 13, 3)), fullfile(tree, 'a', 'b', 'deep.jpg'));
imwrite(uint8(255 * rand(9, 9)), fullfile(tree, 'c', 'side.png'));
system(sprintf('ln -s "%s" "%s"', tree, fullfile(tree, 'a', 'loop')));
photo = fullfile(root, 'photo');
mkdir(photo);
imwrite(uint8(255 * rand(48, 64, 3)), fullfile(photo, 'p.png'));
walked = {'top.png', fullfile('a', 'mid.tif'), fullfile('a', 'b', 'deep.jpg'), fullfile('c', 'side.png')};
asPng = regexprep(walked, '\.\w+$', '.png');
function jpeg_at(out, name, file, quality)
  % The output equals the upscaled input written by the file layer at
  % QUALITY and read back.
  expected = velkor_upscale(imread(file), 2);
  copy = [tempname() '.jpg'];
  expect_equal(VelkorFiles_interface_mex('write', copy, expected, quality, false), 'written', 'the JPEG copy written');
  expect_equal(imread(fullfile(out, name)), imread(copy), sprintf('%s at quality %d', name, quality));
  delete(copy);
end
treeOut = fullfile(tree, 'x2');
rows = {
  % input  output                  options                              outputs   check(out)
  tree,   treeOut,                 {'Recursive', true},                  walked,   @(o) check_outputs(tree, o, walked, walked, 2)
  tree,   treeOut,                 {'recursive', 1, 'Format', 'png', 'Overwrite', true}, asPng,    @(o) check_outputs(tree, o, walked, asPng, 2)
  photo,  fullfile(root, 'q20'),   {'Format', 'jpg', 'Quality', 20},     {'p.jpg'}, @(o) jpeg_at(o, 'p.jpg', fullfile(photo, 'p.png'), 20)
  photo,  fullfile(root, 'q95'),   {'Format', 'jpg', 'QUALITY', 95},     {'p.jpg'}, @(o) jpeg_at(o, 'p.jpg', fullfile(photo, 'p.png'), 95)
};
for r = 1:size(rows, 1)
  [input, output, opts, expected, check] = rows{r, :};
  report = velkor_upscale_folder(input, output, 2, opts{:}, 'Progress', false);
  expect_equal({report.status}, repmat({'done'}, 1, numel(expected)), sprintf('row %d: the statuses', r));
  expect_equal({report.output}, cellfun(@(f) fullfile(output, f), expected, 'UniformOutput', false), ...
               sprintf('row %d: the outputs, mirrored', r));
  check(output);
end
sizes = cellfun(@(o) dir(fullfile(o, 'p.jpg')).bytes, rows(3:4, 2));
assert(sizes(1) < 0.7 * sizes(2), sprintf('quality 20 gives a smaller JPEG than 95 (%d and %d bytes)', sizes));
% The compression of PNG and TIFF outputs reaches the write: the pixels
% alike, the sizes apart (a stored image against a compressed one).
smooth = fullfile(root, 'smooth');
mkdir(smooth);
[u, v] = meshgrid(linspace(0, 1, 64), linspace(0, 1, 48));
imwrite(uint8(255 * cat(3, u, v, (u + v) / 2)), fullfile(smooth, 'p.png'));
squeezed = {'PngCompression', 0, 'p.png'; 'PngCompression', 9, 'p.png'; ...
            'TiffCompression', 'none', 'p.tif'; 'TiffCompression', 'LZW', 'p.tif'};
bytes = zeros(1, 4);
for r = 1:4
  dest = fullfile(root, sprintf('squeezed%d', r));
  [~, ~, ext] = fileparts(squeezed{r, 3});
  report = velkor_upscale_folder(smooth, dest, 2, 'Format', ext(2:end), squeezed{r, 1}, squeezed{r, 2}, 'Progress', false);
  expect_equal(report.status, 'done', sprintf('%s %s: done', squeezed{r, 1}, num2str(squeezed{r, 2})));
  expect_equal(imread(fullfile(dest, squeezed{r, 3})), velkor_upscale(imread(fullfile(smooth, 'p.png')), 2), ...
               sprintf('%s %s: the pixels', squeezed{r, 1}, num2str(squeezed{r, 2})));
  bytes(r) = dir(fullfile(dest, squeezed{r, 3})).bytes;
end
assert(bytes(2) < bytes(1) && bytes(4) < bytes(3), sprintf('compressed outputs are smaller (%d %d %d %d bytes)', bytes));
% Without 'Recursive', the subfolders are counted in a warning (the output
% folder inside the tree not among them).
lastwarn('');
report = velkor_upscale_folder(tree, treeOut, 2, 'Progress', false);
[msg, id] = lastwarn();
expect_equal({report.output}, {fullfile(treeOut, 'top.png')}, 'the top folder alone');
expect_equal(id, 'velkor:subfoldersLeft', 'the warning of the subfolders left alone');
expect_equal(msg, sprintf(['velkor_upscale_folder: the 2 subfolder(s) of "%s" are left alone; give ''Recursive'', ' ...
                           'true to upscale their images too.'], tree), 'its sentence');

% The refusals.
check_error(@() velkor_upscale_folder(in, out, 2, 'Qualty', 90), 'velkor:badOption', ...
            ['velkor_upscale_folder: unknown option "Qualty"; its options are "Format", "Overwrite", ' ...
             '"PngCompression", "Progress", "Quality", "Recursive" and "TiffCompression", and those of ' ...
             'velkor_upscale, "Threads" and "Model".']);
for q = {0, 101, 50.5, 'high', [80 90]}
  check_error(@() velkor_upscale_folder(in, out, 2, 'Quality', q{1}), 'velkor:badOption', ...
              'velkor_upscale_folder: option "Quality" must be a whole number from 1 to 100 (the JPEG quality).');
end
for c = {-1, 10, 4.5, 'max'}
  check_error(@() velkor_upscale_folder(in, out, 2, 'PngCompression', c{1}), 'velkor:badOption', ...
              'velkor_upscale_folder: option "PngCompression" must be a whole number from 0 to 9 (zlib''s level).');
end
for c = {'zip', 3, ''}
  check_error(@() velkor_upscale_folder(in, out, 2, 'TiffCompression', c{1}), 'velkor:badOption', ...
              'velkor_upscale_folder: option "TiffCompression" must be ''none'', ''lzw'', ''deflate'' or ''packbits''.');
end
check_error(@() velkor_upscale_folder(in, out, 2, 'Recursive', 'yes'), 'velkor:badOption', ...
            'velkor_upscale_folder: option "Recursive" must be true or false.');
check_error(@() velkor_upscale_folder(listed, out, 2, 'Recursive', true), 'velkor:badOption', ...
            'velkor_upscale_folder: option "Recursive" walks the subfolders of a folder; the input is a list of files.');
check_error(@() velkor_upscale_folder(in, out, 2, 'Format', 'png', 'format', 'tif'), 'velkor:badOption', ...
            'velkor_upscale_folder: option "format" is given more than once; give each option once.');
check_error(@() velkor_upscale_folder(fullfile(root, 'missing'), out, 2), 'velkor:badFolder', ...
            sprintf('velkor_upscale_folder: the input folder "%s" does not exist.', fullfile(root, 'missing')));
check_error(@() velkor_upscale_folder(fullfile(in, 'grey.png'), out, 2), 'velkor:badFolder', ...
            'is a file, not a folder; give files as a cell array of names.');
check_error(@() velkor_upscale_folder(in, fullfile(in, 'sub', '..'), 2), 'velkor:badFolder', ...
            'is the input folder; give another folder, so that the originals are not overwritten.');
check_error(@() velkor_upscale_folder(listed, in, 2), 'velkor:badFolder', ...
            sprintf('holds the listed file "%s"; give another folder', listed{1}));
check_error(@() velkor_upscale_folder(in, fullfile(in, 'notes.txt'), 2), 'velkor:badFolder', ...
            sprintf('velkor_upscale_folder: the output "%s" is a file, not a folder.', fullfile(in, 'notes.txt')));
check_error(@() velkor_upscale_folder({fullfile(in, 'grey.png'), fullfile(in, 'sub', 'grey.png')}, out, 2), ...
            'velkor:nameClash', 'would both be written to');
check_error(@() velkor_upscale_folder(in, out, 2, 'Format', 'xyz'), 'velkor:badOption', ...
            'velkor_upscale_folder: option "Format" names "xyz", a format velkor_upscale_folder does not write (it writes png, jpg, jpeg, tif, tiff, webp).');
check_error(@() velkor_upscale_folder(in, out, 2, 'Format', 3), 'velkor:badOption', ...
            'velkor_upscale_folder: option "Format" must be the name of an image format');
check_error(@() velkor_upscale_folder(in, out, 2, 'Overwrite', 'yes'), 'velkor:badOption', ...
            'velkor_upscale_folder: option "Overwrite" must be true or false.');
check_error(@() velkor_upscale_folder(in, out, 2, 'Progress', [1 1]), 'velkor:badOption', ...
            'velkor_upscale_folder: option "Progress" must be true or false.');
check_error(@() velkor_upscale_folder(in, out, 2, 'Progress'), 'velkor:badOption', ...
            'velkor_upscale_folder: options come in pairs of a name and a value.');
check_error(@() velkor_upscale_folder(in, 7, 2), 'velkor:usage', 'velkor_upscale_folder: the output must be a folder name.');
check_error(@() velkor_upscale_folder({in, 7}, out, 2), 'velkor:usage', ...
            'velkor_upscale_folder: the input must be a folder name or a cell array of file names.');
check_error(@() velkor_upscale_folder(in, out), 'velkor:usage', 'Usage: report = velkor_upscale_folder(');
% What would fail every file stops the call with velkor_upscale's error.
warning('off', 'velkor:badFile', 'local');
check_error(@() velkor_upscale_folder(in, out, -2, 'Overwrite', true, 'Progress', false), 'velkor:badScale', 'velkor_upscale');
check_error(@() velkor_upscale_folder(in, out, 2, 'Overwrite', true, 'Progress', false, 'Colour', 1), 'velkor:badOption', '"Colour"');
printf('upscale_folder: %d images and a broken file, a list of files, the formats and the refusals\n', numel(images));
