% velkor_setup where the image package cannot be loaded: a child Octave
% whose package lists are files of its own that do not exist (so "pkg load
% image" fails whatever this machine has installed), with any folder that
% still holds imresize or rgb2ycbcr taken off its path. velkor_setup must
% warn with velkor:missingPackage and the command that installs the
% package, still put the modules on the path, and velkor_upscale (whole
% scales, other scales and target sizes) must give the bits it gives here;
% velkor_info says the image functions are missing, and the package check
% raises its error.
root = getenv('VELKOR_ROOT');
addpath(fullfile(root, 'toolbox'));
velkor_setup;

img = uint8(magic(8));
expected = velkor_upscale(img, 2);

child = [tempname() '.m'];
out = [tempname() '.mat'];
lists = tempname();       % never made: both package lists empty
code = {
  sprintf('pkg(''global_list'', ''%s''); pkg(''local_list'', ''%s'');', [lists '_global'], [lists '_local'])
  'for f = {''imresize'', ''rgb2ycbcr''}'
  '  while exist(f{1}) ~= 0, rmpath(fileparts(which(f{1}))); end'
  'end'
  sprintf('addpath(fullfile(''%s'', ''toolbox''));', root)
  'lastwarn('''', '''');'
  'velkor_setup;'
  '[msg, id] = lastwarn();'
  'onPath = exist(''VelkorUpscale_interface_mex'') == 3 && exist(''Velkor_interface_mex'') == 3 && exist(''VelkorSuperRes_interface_mex'') == 3;'
  'got = velkor_upscale(uint8(magic(8)), 2);'
  'gotSize = velkor_upscale(uint8(magic(8)), [20 17]);'
  'gotScale = velkor_upscale(uint8(magic(8)), 2.5);'
  'info = velkor_info();'
  'report = evalc(''velkor_info'');'
  'calls = {@() velkor_evaluate({uint8(magic(40))}, 2), @() velkor_train({uint8(magic(60))}, 2)};'
  'errId = cell(1, 2); errMsg = cell(1, 2);'
  'for k = 1:2, try, calls{k}(); errId{k} = ''''; errMsg{k} = ''no error''; catch err, errId{k} = err.identifier; errMsg{k} = err.message; end, end'
  sprintf('save(''-binary'', ''%s'', ''msg'', ''id'', ''onPath'', ''got'', ''gotSize'', ''gotScale'', ''info'', ''report'', ''errId'', ''errMsg'');', out)};
f = fopen(child, 'w');
fprintf(f, '%s\n', code{:});
fclose(f);
octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
[status, text] = system(sprintf('"%s" --no-gui --norc --no-history --quiet "%s" 2>&1', octave, child));
delete(child);
if status ~= 0
  error('the child Octave without the image package failed:\n%s', text);
end
r = load(out);
delete(out);

expect_equal(r.id, 'velkor:missingPackage', 'the identifier of velkor_setup''s warning');
for part = {'velkor_setup: the image package could not be loaded.', 'pkg install -forge image', 'octave-image'}
  assert(~isempty(strfind(r.msg, part{1})), sprintf('the warning says "%s": %s', part{1}, r.msg));
end
assert(r.onPath, 'the three modules are on the path after velkor_setup without the image package');
expect_equal(r.got, expected, 'velkor_upscale(uint8(magic(8)), 2) without the image package');
% Target sizes and other scales need no package either: the final resize
% is the module's.
expect_equal(r.gotSize, velkor_upscale(img, [20 17]), 'a target size without the image package');
expect_equal(r.gotScale, velkor_upscale(img, 2.5), 'scale 2.5 without the image package');
assert(~r.info.imagePackage, 'velkor_info says the image functions are missing');
assert(~isempty(strfind(r.report, 'image functions  missing')), 'velkor_info prints that they are missing');
% The functions that need the package say so before any work.
names = {'velkor_evaluate', 'velkor_train'};
for k = 1:2
  expect_equal(r.errId{k}, 'velkor:missingPackage', sprintf('the identifier of %s''s error', names{k}));
  for part = {[names{k} ' needs the image package (imresize and rgb2ycbcr)'], 'pkg install -forge image'}
    assert(~isempty(strfind(r.errMsg{k}, part{1})), sprintf('the error says "%s": %s', part{1}, r.errMsg{k}));
  end
end
printf('without the image package: warned, modules on the path, x2 upscale as here\n');
