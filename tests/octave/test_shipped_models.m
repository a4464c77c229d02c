% The shipped models by name: 'fast', 'default' and 'best' load at x2, x3
% and x4 from their files, record their recipe and upscale; the three give
% results of the same sizes and classes; an unknown name is refused with a
% sentence that lists the names.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;
names = {'fast', 'default', 'best'};
rgb = uint8(reshape(mod((1:27 * 31 * 3) * 37, 256), 27, 31, 3));
grey = single(rgb(:, :, 2)) / 255;
for s = 2:4
  sizes = cell(numel(names), 2);
  for k = 1:numel(names)
    m = velkor_load_model(s, names{k});
    assert(m.scale == s, sprintf('the %s model for x%d is for scale %d', names{k}, s, m.scale));
    assert(isfield(m.provenance, 'recipe') && strncmp(m.provenance.recipe, names{k}, numel(names{k})), ...
           sprintf('the %s model for x%d records its recipe', names{k}, s));
    a = velkor_upscale(rgb, s, 'Model', names{k});
    b = velkor_upscale(grey, s, 'Model', names{k}, 'Threads', 1);
    assert(isequal(size(a), [27 * s, 31 * s, 3]) && isa(a, 'uint8'), ...
           sprintf('%s at x%d: RGB result %s of class %s', names{k}, s, mat2str(size(a)), class(a)));
    assert(~isequal(a, imresize(rgb, s, 'bicubic')), sprintf('%s at x%d refines the enlargement', names{k}, s));
    sizes(k, :) = {[size(a), size(b)], {class(a), class(b)}};
  end
  for k = 2:numel(names)
    assert(isequal(sizes(k, :), sizes(1, :)), sprintf('%s and %s give the same sizes and classes at x%d', ...
                                                      names{k}, names{1}, s));
  end
end
check_error(@() velkor_load_model(2, 'quick'), 'velkor:noModel', ...
            'there is no shipped model named "quick"; the shipped models are "fast", "default" and "best".');
check_error(@() velkor_upscale(rgb, 3, 'Model', 'Fastest'), 'velkor:noModel', 'the shipped models are');
% Names are matched in any letter case, as options are.
assert(isequal(velkor_load_model(4, 'BEST'), velkor_load_model(4, 'best')), 'the name in capitals');
disp('test_shipped_models: all checks passed');
