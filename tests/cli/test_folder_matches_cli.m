% One table of image files through both doors: velkor_upscale_folder and
% the command-line program velkor read the same file with the same
% outcome. A file both read gives the same output bits (PNG, read back
% through the file layer), of the class and channels the row expects
% (bit depth kept, palettes as RGB, black and white as 8-bit grey that the
% enlargement makes smooth, grey with alpha as RGBA); a file both refuse
% fails in the folder's report with the reason the program prints.
% Fixtures are written here with imwrite, but the CMYK JPEG, which
% imwrite cannot make: tests/data/cmyk.jpg, 12 x 10 pixels that
% libjpeg-turbo wrote from CMYK values (TJPF_CMYK).
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;
cli = getenv('VELKOR_CLI');
warning('off', 'velkor:badFile');

root = tempname();
mkdir(root);
confirm_recursive_rmdir(false, 'local');
removeRoot = onCleanup(@() rmdir(root, 's'));
in = fullfile(root, 'in');
mkdir(in);
rand('seed', 11);
grey = uint8(255 * rand(18, 22));
rgb = uint8(255 * rand(18, 22, 3));
ind = uint8(floor(rand(18, 22) * 256));

function truncated(file, writer)
  % FILE cut to half of what WRITER wrote.
  writer(file);
  fid = fopen(file, 'r');
  bytes = fread(fid, Inf, 'uint8=>uint8');
  fclose(fid);
  fid = fopen(file, 'w');
  fwrite(fid, bytes(1:floor(end / 2)));
  fclose(fid);
end

% name, what writes it, then either the class and channels of the output
% or, for a refusal, '' and a part of the reason.
cases = {
  'rgb8.png',      @(f) imwrite(rgb, f),                                    'uint8',  3;
  'rgb16.png',     @(f) imwrite(uint16(rgb) * 257 + 3, f),                  'uint16', 3;
  'grey8.tif',     @(f) imwrite(grey, f),                                   'uint8',  1;
  'grey16.tif',    @(f) imwrite(uint16(grey) * 250, f),                     'uint16', 1;
  'photo.jpg',     @(f) imwrite(rgb, f, 'Quality', 90),                     'uint8',  3;
  'greyalpha.png', @(f) imwrite(grey, f, 'Alpha', fliplr(grey)),            'uint8',  4;
  'rgba.png',      @(f) imwrite(rgb, f, 'Alpha', grey),                     'uint8',  4;
  'rgba16.png',    @(f) imwrite(uint16(rgb) * 257, f, 'Alpha', uint16(grey) * 257), 'uint16', 4;
  'palette1.png',  @(f) imwrite(mod(ind, 2), [0.1 0.2 0.9; 1 0.5 0], f),    'uint8',  3;
  'palette4.png',  @(f) imwrite(mod(ind, 16), jet(16), f),                  'uint8',  3;
  'palette8.png',  @(f) imwrite(ind, hsv(256), f),                          'uint8',  3;
  'bw.png',        @(f) imwrite(grey > 128, f),                             'uint8',  1;
  'bw.tif',        @(f) imwrite(grey > 100, f),                             'uint8',  1;
  'cmyk.jpg',      @(f) copyfile(fullfile(getenv('VELKOR_ROOT'), 'tests', 'data', 'cmyk.jpg'), f), '', 'CMYK';
  'cut.png',       @(f) truncated(f, @(g) imwrite(rgb, g)),                 '', 'PNG';
  'cut.jpg',       @(f) truncated(f, @(g) imwrite(rgb, g)),                 '', 'JPEG';
  'cut.tif',       @(f) truncated(f, @(g) imwrite(rgb, g)),                 '', 'TIFF';
};

for k = 1:rows(cases)
  [name, writer, cls, expected] = cases{k, :};
  file = fullfile(in, name);
  writer(file);
  base = strrep(name, '.', '_');
  viaCli = fullfile(root, ['cli_' base '.png']);
  [status, text] = system(sprintf('"%s" upscale --quiet "%s" "%s" --scale 2 2>&1', cli, file, viaCli));
  out = fullfile(root, ['folder_' base]);
  report = velkor_upscale_folder({file}, out, 2, 'Format', 'png', 'Progress', false);
  if isempty(cls)
    % Refused by both, for the same reason.
    assert(status ~= 0, sprintf('%s: the program should refuse it, but wrote it', name));
    reason = regexp(text, ['velkor: ' regexptranslate('escape', file) ': ([^\n]*)'], 'tokens', 'once');
    assert(~isempty(reason), sprintf('%s: the program names the file: %s', name, text));
    reason = reason{1};
    assert(~isempty(strfind(reason, expected)), sprintf('%s: the reason "%s" names %s', name, reason, expected));
    expect_equal(report.status, 'failed', [name ': the folder''s status']);
    expect_equal(report.message, sprintf('velkor_upscale_folder: cannot read "%s" as an image: %s', file, reason), ...
                 [name ': the folder''s reason is the program''s']);
    assert(~exist(report.output, 'file') && ~exist(viaCli, 'file'), [name ': no output']);
    printf('%-14s refused by both: %s\n', name, reason);
  else
    assert(status == 0, sprintf('%s: the program failed: %s', name, text));
    expect_equal(report.status, 'done', [name ': the folder''s status']);
    a = VelkorFiles_interface_mex('read', report.output);
    b = VelkorFiles_interface_mex('read', viaCli);
    expect_equal(a, b, [name ': the folder''s output and the program''s']);
    expect_equal(class(a), cls, [name ': the output''s class']);
    expect_equal(size(a, 3), expected, [name ': the output''s channels']);
    expect_equal(size(a)(1:2), [36 44], [name ': the output''s size']);
    if strncmp(name, 'bw', 2)
      source = VelkorFiles_interface_mex('read', file);
      expect_equal(unique(source(:))', uint8([0 255]), [name ': black and white read as 0 and 255']);
      assert(numel(unique(a(:))) > 2, [name ': the enlargement of black and white is smooth']);
    end
    printf('%-14s equal through both: %s x %d\n', name, cls, expected);
  end
end
printf('test_folder_matches_cli: %d files through both doors\n', rows(cases));
