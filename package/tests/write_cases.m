% Writes the input images of the comparison runs to the folder
% VELKOR_CASES: crops of the sample photograph as RGB, grey and 16-bit RGB
% PNG files, read back by upscale_results.m in every build compared.
out = getenv('VELKOR_CASES');
photo = imread(fullfile(getenv('VELKOR_ROOT'), 'data', 'sample', 'honey-bee.png'));
rgb = photo(61:160, 201:320, :);
imwrite(rgb, fullfile(out, 'rgb.png'));
imwrite(uint8(round(mean(double(photo(101:190, 181:300, :)), 3))), fullfile(out, 'grey.png'));
imwrite(uint16(rgb) * 257 + uint16(mod(reshape(1:numel(rgb), size(rgb)), 251)), fullfile(out, 'deep.png'));
