% The files module's metadata and options, and velkor_upscale_folder
% carrying metadata: a JPEG written with an EXIF block of orientation 6, an
% ICC profile, a density and an XMP packet comes out of the folder function
% turned, with orientation 1 and the same profile, density and packet; the
% module's 'read' keeps the orientation when asked; a 16-bit image goes to
% JPEG; 'copy' is byte for byte; each faulty option gets its sentence.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;

root = tempname();
mkdir(root);
confirm_recursive_rmdir(false, 'local');
removeRoot = onCleanup(@() rmdir(root, 's'));
in = fullfile(root, 'in');
out = fullfile(root, 'out');
mkdir(in);

% A little-endian EXIF block of one entry, the orientation (6).
exif = uint8([73 73 42 0 8 0 0 0, 1 0, 18 1 3 0 1 0 0 0 6 0 0 0, 0 0 0 0]);
% An RGB display profile's header (D50) and one tag, with bytes after it.
icc = zeros(1, 300, 'uint8');
icc(1:4) = [0 0 1 44];
icc(9:12) = [2 16 0 0];
icc(13:24) = uint8('mntrRGB XYZ ');
icc(37:40) = uint8('acsp');
icc(69:80) = [0 0 246 214 0 1 0 0 0 0 211 45];
icc(129:132) = [0 0 0 1];
icc(133:144) = [uint8('wtpt') 0 0 0 144 0 0 0 20];
icc(145:148) = uint8('XYZ ');
icc(153:164) = [0 0 246 214 0 1 0 0 0 0 211 45];
icc(165:300) = uint8(mod((165:300) * 37, 256));
xmp = uint8('<x:xmpmeta xmlns:x="adobe:ns:meta/"></x:xmpmeta>');
meta = struct('exif', exif, 'xmp', xmp, 'icc', icc, 'density', [300 200], 'densityUnit', 'inch', 'text', {cell(0, 2)});
rand('seed', 3);
img = uint8(255 * rand(10, 16, 3));
[status, why] = VelkorFiles_interface_mex('write', fullfile(in, 'photo.jpg'), img, 95, false, struct('Metadata', meta));
expect_equal(status, 'written', ['the JPEG with metadata is written: ' why]);

[stored, info] = VelkorFiles_interface_mex('read', fullfile(in, 'photo.jpg'), struct('KeepOrientation', true));
expect_equal(size(stored), [10 16 3], 'kept, the pixels are as stored');
expect_equal(info.format, 'jpg', 'the format read');
expect_equal(info.metadata.exif, exif, 'kept, the EXIF block is as written');
expect_equal(info.metadata.icc, icc, 'the ICC profile read from JPEG');
expect_equal(info.metadata.xmp, xmp, 'the XMP packet read from JPEG');
expect_equal(info.metadata.density, [300 200], 'the JFIF density');
expect_equal(info.metadata.densityUnit, 'inch', 'the JFIF unit');
[shown, info] = VelkorFiles_interface_mex('read', fullfile(in, 'photo.jpg'));
expect_equal(shown, rot90(stored, -1), 'orientation 6 turns the pixels a quarter clockwise');
expect_equal(double(info.metadata.exif(19)), 1, 'the orientation becomes 1');

% The folder function: the output turned, the metadata carried.
report = velkor_upscale_folder(in, out, 2, 'Progress', false);
expect_equal(report(1).status, 'done', 'the folder function upscales the photograph');
formats = {'png', 'tif', 'webp'};
[up, info] = VelkorFiles_interface_mex('read', fullfile(out, 'photo.jpg'), struct('KeepOrientation', true));
expect_equal(size(up), [32 20 3], 'the folder function''s output is turned and upscaled');
expect_equal(double(info.metadata.exif(19)), 1, 'the folder function''s output has orientation 1');
expect_equal(info.metadata.icc, icc, 'the folder function carries the ICC profile');
expect_equal(info.metadata.density, [200 300], 'the density follows the turned sides');
for k = 1:numel(formats)
  report = velkor_upscale_folder(in, out, 2, 'Progress', false, 'Format', formats{k});
  expect_equal(report(1).status, 'done', ['the folder function writes ' formats{k}]);
  [~, info] = VelkorFiles_interface_mex('read', fullfile(out, ['photo.' formats{k}]));
  expect_equal(info.metadata.icc, icc, ['the ICC profile read back from ' formats{k}]);
  expect_equal(info.metadata.xmp, xmp, ['the XMP packet read back from ' formats{k}]);
end

% 16 bits to JPEG, rounded; a byte copy.
deep = uint16(reshape(0:65535, 256, 256));
[status, why] = VelkorFiles_interface_mex('write', fullfile(root, 'deep.webp'), deep, 100, false);
expect_equal(status, 'written', ['16 bits go to WebP: ' why]);
back = VelkorFiles_interface_mex('read', fullfile(root, 'deep.webp'));
expect_equal(back(:, :, 1), uint8(round(double(deep) * 255 / 65535)), '16 bits to 8, rounded');
[status, why] = VelkorFiles_interface_mex('copy', fullfile(in, 'photo.jpg'), fullfile(root, 'copy.jpg'), false);
expect_equal(status, 'written', ['the copy is written: ' why]);
f = fopen(fullfile(in, 'photo.jpg'));
a = fread(f, Inf, 'uint8=>uint8');
fclose(f);
f = fopen(fullfile(root, 'copy.jpg'));
b = fread(f, Inf, 'uint8=>uint8');
fclose(f);
expect_equal(b, a, 'the copy is byte for byte');
[status, why] = VelkorFiles_interface_mex('copy', fullfile(root, 'none.jpg'), fullfile(root, 'c2.jpg'), false);
expect_equal(status, 'failed', 'a copy of no file fails');
assert(~isempty(strfind(why, 'none.jpg: cannot be opened')), why);

% The faulty options, one sentence each.
p = fullfile(root, 'x.png');
cases = {
  {'read', p, 3}, 'Read: Options (input 3) must be a scalar struct.';
  {'read', p, struct('Keep', 1)}, 'Read: Options (input 3) may hold the field KeepOrientation alone.';
  {'read', p, struct('KeepOrientation', 2)}, 'Read: Options.KeepOrientation must be true or false.';
  {'write', p, img, [], true, 'x'}, 'Write: Options (input 6) must be a scalar struct.';
  {'write', p, img, [], true, struct('Level', 1)}, ...
      'Write: Options (input 6) may hold the fields Metadata, PngCompression and TiffCompression alone.';
  {'write', p, img, [], true, struct('PngCompression', 10)}, ...
      'Write: Options.PngCompression must be a whole number from 0 to 9.';
  {'write', p, img, [], true, struct('TiffCompression', 'zip')}, ...
      'Write: Options.TiffCompression must be ''none'', ''lzw'', ''deflate'' or ''packbits''.';
  {'write', p, img, [], true, struct('Metadata', 1)}, ...
      'Write: Options.Metadata must be a scalar struct as ''read'' gives it, or [].';
  {'write', p, img, [], true, struct('Metadata', struct('gps', 1))}, ...
      'Write: Options.Metadata may hold the fields exif, xmp, icc, density, densityUnit and text alone.';
  {'write', p, img, [], true, struct('Metadata', struct('icc', 'abc'))}, ...
      'Write: Options.Metadata.exif, .xmp and .icc must be uint8 vectors.';
  {'write', p, img, [], true, struct('Metadata', struct('density', [1 -1]))}, ...
      'Write: Options.Metadata.density must be [x y] of two positive numbers, or [].';
  {'write', p, img, [], true, struct('Metadata', struct('densityUnit', 'mm'))}, ...
      'Write: Options.Metadata.densityUnit must be ''none'', ''inch'' or ''centimetre''.';
  {'write', p, img, [], true, struct('Metadata', struct('text', {{'a'}}))}, ...
      'Write: Options.Metadata.text must be a K x 2 cell array of keywords and their text (character rows).';
  {'copy', p}, 'Copy: Path (input 3) is missing.';
};
for k = 1:rows(cases)
  args = cases{k, 1};
  expect_error(@() VelkorFiles_interface_mex(args{:}), cases{k, 2});
end
[status, why] = VelkorFiles_interface_mex('write', p, img, [], true, struct('PngCompression', 0, 'TiffCompression', 'none'));
expect_equal(status, 'written', ['the compression options are taken: ' why]);
