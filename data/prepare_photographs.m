% PREPARE_PHOTOGRAPHS Write the photographs of photographs.tsv, ready for use.
%   Run by fetch_photographs.sh from the data folder, after the packages are
%   unpacked under cache/pkgs. Each photograph is written as
%   cache/photos/SPLIT/NAME.png (SPLIT is train or val). Photographs stored
%   as JPEG carry block artefacts at the pixel scale, which a model would
%   otherwise learn to reproduce: they are shrunk with antialiased bicubic
%   imresize, to half size when the long side is 1600 px or more and to
%   three quarters otherwise. PNG photographs are used as they are, unless
%   they were saved from a JPEG: then the 8x8 grid of the JPEG blocks still
%   shows (the mean jump across pixel rows and columns on that grid is over
%   6 % above the mean jump elsewhere; a PNG taken as PNG stays within 3 %)
%   and they are shrunk like JPEG photographs. Grey photographs stay grey.
%   Photographs already written are left as they are.
if exist('OCTAVE_VERSION', 'builtin')
    pkg('load', 'image');
end
% Some PNG sources carry an sRGB profile that the reader warns about.
warning('off', 'all');
here = pwd();
rows = strsplit(fileread(fullfile(here, 'photographs.tsv')), char(10));
for k = 1:numel(rows)
    line = rows{k};
    if isempty(strtrim(line)) || line(1) == '#'
        continue;
    end
    f = strsplit(line, char(9));
    [split, pkgName, path, name] = f{1:4};
    src = fullfile(here, 'cache', 'pkgs', pkgName, path);
    outDir = fullfile(here, 'cache', 'photos', split);
    if ~exist(outDir, 'dir')
        mkdir(outDir);
    end
    target = fullfile(outDir, [name '.png']);
    if exist(target, 'file')
        continue;           % prepared by an earlier run
    end
    img = imread(src);
    if size(img, 3) == 4
        img = img(:, :, 1:3);
    end
    [~, ~, ext] = fileparts(src);
    fromJpeg = any(strcmpi(ext, {'.jpg', '.jpeg'}));
    if ~fromJpeg
        % A PNG saved from a JPEG: jumps between neighbouring pixels are
        % larger across the 8x8 block borders than elsewhere.
        g = mean(double(img), 3);
        jc = mean(abs(diff(g, 1, 2)), 1);
        jr = mean(abs(diff(g, 1, 1)), 2)';
        onC = false(size(jc)); onC(8:8:end) = true;
        onR = false(size(jr)); onR(8:8:end) = true;
        blockiness = (mean(jc(onC)) / mean(jc(~onC)) ...
                      + mean(jr(onR)) / mean(jr(~onR))) / 2;
        fromJpeg = blockiness > 1.06;
    end
    if fromJpeg
        if max(size(img, 1), size(img, 2)) >= 1600
            factor = 0.5;
        else
            factor = 0.75;
        end
        img = imresize(img, factor, 'bicubic');
    end
    imwrite(img, target);
    fprintf('%-5s %-28s %4d x %4d\n', split, name, size(img, 1), size(img, 2));
end
