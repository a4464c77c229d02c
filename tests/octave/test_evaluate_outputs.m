% velkor_evaluate's two outputs, the rows (the mean last) and the
% mean apart, and the gain columns of its printed table.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;

photo = imread(fullfile(getenv('VELKOR_ROOT'), 'data', 'sample', 'honey-bee.png'));
images = {photo(1:200, 1:300, :), rgb2gray(photo(201:480, 301:600, :)), photo(101:160, 401:470, :)};
fields = {'bicubicPsnr', 'bicubicSsim', 'modelPsnr', 'modelSsim', 'seconds'};

% Rows: what, scale, model (a default model's scale, or none).
cases = {
  'default x2 model', 2, 2
  'no model',         3, []
};
for c = 1:size(cases, 1)
  [what, scale, model] = cases{c, :};
  [rows, means] = velkor_evaluate(images, scale, model, 'quiet', true);
  one = velkor_evaluate(images, scale, model, 'quiet', true);
  assert(numel(rows) == numel(images) + 1 && strcmp(rows(end).name, 'mean'), [what ': the mean is still the last row']);
  assert(isequaln(rmfield(one, 'seconds'), rmfield(rows, 'seconds')), [what ': one output is the rows of two']);
  assert(isequaln(means, rows(end)), [what ': the second output is the mean row']);
  assert(strcmp(means.name, 'mean') && isnan(means.rows) && isnan(means.cols), [what ': the mean row has no size']);
  for f = 1:numel(fields)
    name = fields{f};
    assert(isequaln(means.(name), mean([rows(1:end - 1).(name)])), [what ': the mean of ' name]);
  end

  % The printed table: one line per image and one for the mean, ending in
  % the gain in dB and in SSIM, Velkor minus bicubic.
  text = evalc('[printed, printedMeans] = velkor_evaluate(images, scale, model);');
  assert(isequaln(printedMeans.bicubicPsnr, means.bicubicPsnr), [what ': the printing call gives the same scores']);
  assert(~isempty(strfind(text, 'gain')), [what ': the table has a gain column']);
  lines = strsplit(text, "\n");
  for k = 1:numel(printed)
    r = printed(k);
    line = lines(strncmp(strtrim(lines), r.name, numel(r.name)));
    assert(numel(line) == 1, sprintf('%s: one line for %s', what, r.name));
    words = strsplit(strtrim(line{1}));
    if isnan(r.modelPsnr)
      wantDb = 'NaN';
      wantSsim = 'NaN';
    else
      wantDb = sprintf('%+.2f', r.modelPsnr - r.bicubicPsnr);
      wantSsim = sprintf('%+.4f', r.modelSsim - r.bicubicSsim);
    end
    assert(strcmp(words{end - 1}, wantDb) && strcmp(words{end}, wantSsim), ...
           sprintf('%s: gain of %s is %s %s, not %s %s', what, r.name, words{end - 1}, words{end}, wantDb, wantSsim));
    assert(strcmp(words{end - 5}, sprintf('%.2f', r.bicubicPsnr)) && strcmp(words{end - 3}, sprintf('%.2f', r.modelPsnr)), ...
           sprintf('%s: the PSNR columns of %s', what, r.name));
  end
  gains = [printed(1:end - 1).modelPsnr] - [printed(1:end - 1).bicubicPsnr];
  assert(isnan(mean(gains)) == isempty(model) && ...
         ~(abs(mean(gains) - (printed(end).modelPsnr - printed(end).bicubicPsnr)) > 1e-12), ...
         [what ': the gain of the mean is the mean of the gains']);
  assert(isempty(evalc('velkor_evaluate(images, scale, model, ''quiet'', true);')), [what ': quiet prints nothing']);
end
disp('test_evaluate_outputs: all checks passed');
