% The command-line program against velkor_upscale: for the same image read
% back by imread, the program's output read back by imread equals
% velkor_upscale's result bit for bit, at x2, x3 and x4, at other scales
% and target sizes, for RGB, grey, RGBA (alpha enlarged on its own) and
% grey with alpha, 8-bit and 16-bit PNG, JPEG and TIFF inputs, PNG and TIFF
% outputs, on all threads and on one, with the shipped models and with a
% model file written by velkor_save_model.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;
cli = getenv('VELKOR_CLI');

root = tempname();
mkdir(root);
confirm_recursive_rmdir(false, 'local');
removeRoot = onCleanup(@() rmdir(root, 's'));
bee = imread(fullfile(getenv('VELKOR_ROOT'), 'data', 'sample', 'honey-bee.png'));
photo = bee(161:230, 201:290, :);
imwrite(photo, fullfile(root, 'rgb.png'));
imwrite(uint16(photo) * 257 + uint16(mod(0:89, 200)), fullfile(root, 'deep.png'));
imwrite(rgb2gray(photo), fullfile(root, 'grey.png'));
imwrite(photo, fullfile(root, 'alpha.png'), 'Alpha', uint8(mod((1:70)' * (1:90), 256)));
imwrite(rgb2gray(photo), fullfile(root, 'greyalpha.png'), 'Alpha', uint8(mod((1:70)' + (1:90) * 3, 256)));
imwrite(photo, fullfile(root, 'photo.jpg'), 'Quality', 85);
imwrite(photo, fullfile(root, 'rgb.tif'));

function img = read_back(file)
  % As velkor_upscale_folder reads an image: alpha joined as RGBA, a grey
  % image with alpha as three equal channels and alpha.
  [img, ~, alpha] = imread(file);
  if ~isempty(alpha)
    if size(img, 3) == 1
      img = repmat(img, [1 1 3]);
    end
    img = cat(3, img, alpha);
  end
end

function run_cli(cli, args)
  [status, text] = system(sprintf('"%s" upscale --quiet --force %s 2>&1', cli, args));
  if status ~= 0
    error('velkor %s: exit status %d: %s', args, status, text);
  end
end

cases = {'rgb.png', 'deep.png', 'grey.png', 'alpha.png', 'greyalpha.png', 'photo.jpg', 'rgb.tif'};
for k = 1:numel(cases)
  in = fullfile(root, cases{k});
  img = read_back(in);
  for scale = 2:4
    for ext = {'png', 'tif'}
      out = fullfile(root, sprintf('out_%d.%s', scale, ext{1}));
      run_cli(cli, sprintf('"%s" "%s" --scale %d', in, out, scale));
      expect_equal(read_back(out), velkor_upscale(img, scale), sprintf('%s at x%d to %s', cases{k}, scale, ext{1}));
      printf('%s x%d -> %s: equal\n', cases{k}, scale, ext{1});
    end
  end
end

% Other scales and target sizes: the model of the nearest scale and the
% bicubic resize, as velkor_upscale does them (x3 then down for 2.5, x2
% then down for 1.5, x4 then up for 5; a size that is no multiple of the
% input's; one side given, the other rounded up as [R NaN] rounds it).
% The program's --size is WIDTHxHEIGHT, the toolbox's [ROWS COLS]. The
% RGBA rows resize the alpha channel with the others.
others = {'--scale 2.5', 2.5; '--scale 150%', 1.5; '--scale 5', 5; '--size 77x101!', [101 77]; ...
          '--size 77x', [NaN 77]; '--size x101', [101 NaN]};
for k = {'rgb.png', 'deep.png', 'photo.jpg', 'alpha.png'}
  in = fullfile(root, k{1});
  img = read_back(in);
  for r = 1:rows(others)
    out = fullfile(root, 'other.png');
    run_cli(cli, sprintf('"%s" "%s" %s', in, out, others{r, 1}));
    expect_equal(read_back(out), velkor_upscale(img, others{r, 2}), sprintf('%s with %s', k{1}, others{r, 1}));
    printf('%s %s: equal\n', k{1}, others{r, 1});
  end
end
out = fullfile(root, 'other.png');
run_cli(cli, sprintf('"%s" "%s" --scale 1.5 --threads 1', fullfile(root, 'rgb.png'), out));
expect_equal(imread(out), velkor_upscale(photo, 1.5, 'Threads', 1), 'scale 1.5 on one thread');
run_cli(cli, sprintf('"%s" "%s" --size 200x50! --model fast', fullfile(root, 'grey.png'), out));
expect_equal(imread(out), velkor_upscale(rgb2gray(photo), [50 200], 'Model', 'fast'), 'a size with the fast models');

% The shipped models by name: the program and the toolbox read one list,
% so both name the same models, in the same order, in the sentence that
% refuses an unknown one; each gives the same bits.
[status, text] = system(sprintf('"%s" upscale "%s" "%s" --model nosuch 2>&1', cli, fullfile(root, 'rgb.png'), ...
                                fullfile(root, 'named.png')));
assert(status == 2, 'an unknown model name: exit status 2');
cliNames = regexp(text, 'the shipped models are (.*)\.', 'tokens', 'once');
try
  velkor_load_model(3, 'nosuch');
  error('velkor_load_model took the name "nosuch"');
catch err
  toolboxNames = regexp(err.message, 'the shipped models are (.*)\.', 'tokens', 'once');
end
expect_equal(cliNames, toolboxNames, 'the names of the shipped models');
names = regexp(toolboxNames{1}, '"([^"]+)"', 'tokens');
assert(numel(names) >= 3, sprintf('the shipped models: %s', toolboxNames{1}));
for name = names
  velkor_load_model(3, name{1}{1});   % the toolbox has it
  out = fullfile(root, 'named.png');
  run_cli(cli, sprintf('"%s" "%s" --scale 3 --model %s', fullfile(root, 'rgb.png'), out, name{1}{1}));
  expect_equal(read_back(out), velkor_upscale(photo, 3, 'Model', name{1}{1}), sprintf('model %s at x3', name{1}{1}));
end

% The list is read where the program finds its models: beside an
% installed program, a list of other names, and a faulty one.
prefix = fullfile(root, 'prefix');
mkdir(fullfile(prefix, 'bin'));
mkdir(fullfile(prefix, 'share', 'velkor', 'models'));
copyfile(cli, fullfile(prefix, 'bin', 'velkor'));
copyfile(fullfile(getenv('VELKOR_ROOT'), 'models', 'velkor_x2_fast.mat'), ...
         fullfile(prefix, 'share', 'velkor', 'models', 'quick2.mat'));
list = fullfile(prefix, 'share', 'velkor', 'models', 'shipped_models.txt');
f = fopen(list, 'w');
fprintf(f, '# a list of one\nquick quick%%d.mat\n');
fclose(f);
installed = fullfile(prefix, 'bin', 'velkor');
run_cli(installed, sprintf('"%s" "%s" --model quick', fullfile(root, 'rgb.png'), out));
expect_equal(imread(out), velkor_upscale(photo, 2, 'Model', 'fast'), 'a listed name beside the program');
[status, text] = system(sprintf('"%s" info', installed));
assert(status == 0 && ~isempty(strfind(text, 'quick: x2')), sprintf('velkor info lists "quick: x2": %s', text));
f = fopen(list, 'w');
fprintf(f, 'default velkor_x%%s.mat\n');
fclose(f);
[status, text] = system(sprintf('"%s" upscale "%s" "%s" --force 2>&1', installed, fullfile(root, 'rgb.png'), out));
want = ['velkor: Line 1 of the list of shipped models ' fullfile(prefix, 'share', 'velkor', 'models', 'shipped_models.txt') ...
        ' must be a name and the pattern of its file names, such as "default velkor_x%d.mat".'];
assert(status == 2, sprintf('a faulty list: exit status %d', status));
expect_equal(strtrim(text), want, 'the sentence of a faulty list');
printf('the list beside an installed program: read, and a faulty one refused\n');

% One thread, where the pass rounds as it does on one thread.
out = fullfile(root, 'one.png');
run_cli(cli, sprintf('"%s" "%s" --scale 3 --threads 1', fullfile(root, 'rgb.png'), out));
expect_equal(imread(out), velkor_upscale(photo, 3, 'Threads', 1), 'one thread');

% A model file: a cascade with rounds of back-projection after its first
% stage, and a single stage with its own rounds.
model = velkor_load_model(2);
model.stages(1).backProjection = struct('iterations', 2, 'step', 0.5);
file = fullfile(root, 'cascade.mat');
velkor_save_model(file, model);
run_cli(cli, sprintf('"%s" "%s" --model "%s"', fullfile(root, 'rgb.png'), out, file));
expect_equal(imread(out), velkor_upscale(photo, model), 'a cascade from a file');
single = model.stages(2);
single = rmfield(single, 'backProjection');
single.backProjection = struct('iterations', 1, 'step', 1);
velkor_save_model(file, single);
run_cli(cli, sprintf('"%s" "%s" --model "%s" --scale 2', fullfile(root, 'deep.png'), out, file));
expect_equal(imread(out), velkor_upscale(imread(fullfile(root, 'deep.png')), single), 'a single stage from a file');
run_cli(cli, sprintf('"%s" "%s" --model "%s" --scale 2.5', fullfile(root, 'rgb.png'), out, file));
expect_equal(imread(out), velkor_upscale(photo, 2.5, 'Model', single), 'a model file at another scale');
printf('model files: equal\n');
