% EXPORT_BENCH_INPUTS Write the default models and a photograph for velkor_bench.
%   Run from anywhere:
%       octave-cli --no-gui --norc --no-history --quiet bench/export_bench_inputs.m DIR
%   then
%       build-bench/bench/velkor_bench --inputs=DIR
%
%   For each scale s in 2, 3, 4 it writes into DIR (created if needed):
%     model_xS.bin  the tables of models/velkor_xS.mat
%     image_xS.bin  the plane that the upscaling pass refines when
%                   velkor_upscale enlarges the photograph's shrunk luma
%   in the little-endian format described in bench/bench_inputs.hpp.
%
%   The photograph is plasma-EveningGlow of the validation split (see
%   data/photographs.tsv; data/fetch_photographs.sh puts it in
%   data/cache/photos/val): boats, pebbles, water and sky, 800 x 1280. Its
%   luma is taken as velkor_luma takes it (the Y channel of rgb2ycbcr on
%   the uint8 image, as double in 0..1). Of it the middle crop of about
%   1024 x 1024 pixels is kept (1024 rows where the photograph has them,
%   and as many columns as make up about that area, each cut to a multiple
%   of s), shrunk by s with bicubic imresize as velkor_evaluate does, and
%   enlarged back in single precision by the bicubic enlargement of the
%   module VelkorUpscale_interface_mex ('enlarge', which velkor_upscale runs
%   before the pass) when the MEX modules are built, else by bicubic
%   imresize; image_xS.bin says which.

1;  % a script file, not a function file

function write_or_fail(f, values, precision, file)
% fwrite that fails loudly on a short write.
if fwrite(f, values, precision) ~= numel(values)
    error('export_bench_inputs: cannot write %s.', file);
end
end

function write_model(file, model)
f = fopen(file, 'w', 'ieee-le');
if f < 0
    error('export_bench_inputs: cannot open %s for writing.', file);
end
write_or_fail(f, 'VLKMODEL', 'uchar', file);
write_or_fail(f, int32([model.scale, model.side, model.stride, model.margin, model.reserved, ...
                        model.hashBits, model.anchorCount]), 'int32', file);
tables = {model.anchors, model.regressors, model.defaultRegressor, model.hashCentres, model.hashThresholds};
for k = 1:numel(tables)
    write_or_fail(f, single(tables{k}(:)), 'single', file);
end
write_or_fail(f, int32(model.bucketCounts(:)), 'int32', file);
write_or_fail(f, int32(model.bucketStarts(:)), 'int32', file);
write_or_fail(f, single(model.filters(:)), 'single', file);
fclose(f);
end

function write_image(file, scale, plane, note)
f = fopen(file, 'w', 'ieee-le');
if f < 0
    error('export_bench_inputs: cannot open %s for writing.', file);
end
write_or_fail(f, 'VLKIMAGE', 'uchar', file);
write_or_fail(f, int32([scale, size(plane, 1), size(plane, 2), numel(note)]), 'int32', file);
write_or_fail(f, note, 'uchar', file);
write_or_fail(f, single(plane(:)), 'single', file);
fclose(f);
end

args = argv();
if numel(args) ~= 1
    error('export_bench_inputs: usage: octave-cli bench/export_bench_inputs.m DIR');
end
outDir = args{1};
if ~exist(outDir, 'dir') && ~mkdir(outDir)
    error('export_bench_inputs: cannot make the folder %s.', outDir);
end

root = fileparts(fileparts(mfilename('fullpath')));
addpath(fullfile(root, 'toolbox'));
try
    mexDir = velkor_setup();
    useModule = true;
    enlargement = sprintf('the module''s bicubic enlargement (%s)', mexDir);
catch err
    if ~strcmp(err.identifier, 'velkor:missingMex')
        rethrow(err);
    end
    useModule = false;
    enlargement = 'bicubic imresize (the MEX modules are not built)';
end
pkg('load', 'image');

name = 'plasma-EveningGlow';
photo = fullfile(root, 'data', 'cache', 'photos', 'val', [name '.png']);
if ~exist(photo, 'file')
    error('export_bench_inputs: %s is missing; fetch the photographs with "make photographs" (data/fetch_photographs.sh).', photo);
end
img = imread(photo);
if size(img, 3) == 3
    img = rgb2ycbcr(img);
    img = img(:, :, 1);
end
luma = double(img) / 255;
[height, width] = size(luma);

for scale = [2 3 4]
    model = velkor_load_model(scale);
    if isfield(model, 'stages')
        % The pass is benchmarked on its own: the first stage, on the
        % enlarged image it refines.
        model = setfield(model.stages(1), 'scale', scale);
    end
    rows = min(height, 1024);
    cols = min(width, floor(1024 * 1024 / rows));
    rows = rows - mod(rows, scale);
    cols = cols - mod(cols, scale);
    top = floor((height - rows) / 2);
    left = floor((width - cols) / 2);
    hr = luma(top + (1:rows), left + (1:cols));
    lr = imresize(hr, 1 / scale, 'bicubic');
    if useModule
        upscaler = VelkorUpscaler(model);
        big = upscaler.enlarge(single(lr));
        delete(upscaler);
    else
        big = imresize(single(lr), scale, 'bicubic');
    end
    if ~isa(big, 'single') || ~isequal(size(big), [rows cols])
        error('export_bench_inputs: the enlargement is %s %s, not single %dx%d.', class(big), mat2str(size(big)), rows, cols);
    end
    note = sprintf(['luma of %s (validation), rows %d..%d and columns %d..%d of %d x %d, shrunk x%d by ' ...
                    'bicubic imresize and enlarged back by %s'], ...
                   name, top + 1, top + rows, left + 1, left + cols, height, width, scale, enlargement);
    write_model(fullfile(outDir, sprintf('model_x%d.bin', scale)), model);
    write_image(fullfile(outDir, sprintf('image_x%d.bin', scale)), scale, big, note);
    printf('x%d: model side %d, %d anchors in %d buckets; image %d x %d, %s\n', scale, model.side, ...
           model.anchorCount, numel(model.bucketCounts), rows, cols, note);
end
printf('Wrote %s\n', outDir);
