% Training on a tiny set: the model is valid and accepted by the module,
% improves on bicubic on its own training image, and is deterministic for a
% seed. Evaluation on tiny cases with known answers.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;

photo = imread(fullfile(getenv('VELKOR_ROOT'), 'data', 'sample', 'honey-bee.png'));
tiny = {photo(61:180, 201:350, :), rgb2gray(photo(241:360, 301:450, :))};
opts = struct('side', 5, 'hashBits', 3, 'anchorsPerBucket', 2, 'maxPatches', 20000, ...
              'minPerAnchor', 50, 'iterations', 5, 'seed', 4, 'verbose', false);
model = velkor_train(tiny, 2, opts);
assert(model.scale == 2 && model.side == 5 && model.hashBits == 3, 'model takes the options');
assert(model.anchorCount >= 8 && model.anchorCount <= 16, 'between one and two anchors per bucket');
assert(numel(model.provenance.images) == 2 && model.provenance.patches > 0, 'provenance recorded');
file = [tempname() '.mat'];
velkor_save_model(file, model);
again = velkor_load_model(file);
delete(file);
S = VelkorSuperRes(again);                  % "new" accepts the trained model
delete(S);
r = velkor_evaluate(tiny(1), 2, model, 'quiet', true);
assert(r(1).modelPsnr > r(1).bicubicPsnr + 0.3, ...
       sprintf('trained model beats bicubic on its training image (%.2f vs %.2f dB)', ...
               r(1).modelPsnr, r(1).bicubicPsnr));

% The refit passes (on by default) fit what the blended result still
% misses: without them the model does worse on the same image.
plain = velkor_train(tiny, 2, setfield(opts, 'refinements', 0));
r0 = velkor_evaluate(tiny(1), 2, plain, 'quiet', true);
assert(r(1).modelPsnr > r0(1).modelPsnr + 0.05, ...
       sprintf('refit passes improve the fit (%.2f vs %.2f dB)', r(1).modelPsnr, r0(1).modelPsnr));
printf('training image: bicubic %.2f dB, model %.2f dB, without refits %.2f dB\n', r(1).bicubicPsnr, r(1).modelPsnr, r0(1).modelPsnr);

% The same seed gives the same model; another seed gives another.
same = velkor_train(tiny, 2, opts);
strip = @(x) rmfield(x, 'provenance');
assert(isequal(strip(same), strip(model)), 'training is deterministic for a seed');
opts.seed = 5;
other = velkor_train(tiny, 2, opts);
assert(~isequal(strip(other), strip(model)), 'another seed samples other patches');
% Training leaves the caller's random stream as it was.
rng(1); a = rand(); rng(1); velkor_train(tiny, 2, opts); b = rand();
assert(a == b, 'training restores the random state');

% Evaluation, known answers. A constant image is enlarged exactly:
% infinite PSNR, SSIM 1.
flat = 0.25 * ones(40, 36);
r = velkor_evaluate({flat}, 2, [], 'quiet', true);
assert(isinf(r(1).bicubicPsnr) && abs(r(1).bicubicSsim - 1) < 1e-12 && isnan(r(1).modelPsnr), ...
       'constant image: PSNR Inf, SSIM 1, no model score');
% The protocol written out step by step for a ramp image that is not a
% multiple of the scale.
[c, rr] = meshgrid(1:47, 1:50);
img = uint8(mod(3 * rr + 5 * c + 20 * sin(rr / 3), 256));
r = velkor_evaluate({img}, 3, [], 'quiet', true);
hr = double(img(1:48, 1:45)) / 255;
bic = imresize(imresize(hr, 1 / 3, 'bicubic'), 3, 'bicubic');
a = double(uint8(hr(4:end - 3, 4:end - 3) * 255));
b = double(uint8(bic(4:end - 3, 4:end - 3) * 255));
want = 10 * log10(255 ^ 2 / mean((a(:) - b(:)) .^ 2));
assert(abs(r(1).bicubicPsnr - want) < 1e-9 && r(1).rows == 48 && r(1).cols == 45, 'protocol: crop, shave, PSNR');
% A model that predicts no detail scores exactly as bicubic; the last row
% holds the means.
zero = model;
zero.regressors(:) = 0;
zero.defaultRegressor(:) = 0;
r = velkor_evaluate([tiny, {img}], 2, zero, 'quiet', true);
assert(numel(r) == 4 && strcmp(r(end).name, 'mean'), 'one row per image and a mean');
assert(isequal([r.modelPsnr], [r.bicubicPsnr]) && isequal([r.modelSsim], [r.bicubicSsim]), ...
       'zero model equals bicubic');
assert(abs(r(end).bicubicPsnr - mean([r(1:3).bicubicPsnr])) < 1e-12, 'mean row');
try
  velkor_evaluate({img}, 3, model, 'quiet', true);
  error('a x2 model was accepted for x3');
catch err
  assert(strcmp(err.identifier, 'velkor:usage'), err.message);
end
% Progress: each line gives the time so far, the share done and the time left.
opts.seed = 4;
opts.verbose = true;
out = evalc('velkor_train(tiny, 2, opts);');
lines = strsplit(strtrim(out), "\n");
shares = cellfun(@(l) str2double(regexp(l, '(\d+) %', 'tokens', 'once')), lines(2:end));
assert(all(isfinite(shares)) && all(diff(shares) >= 0) && shares(end) >= 90, ...
       sprintf('progress lines carry growing shares done:\n%s', out));
assert(~isempty(regexp(out, '\d+ %, about \d+ (s|min) left', 'once')), 'progress lines estimate the time left');
disp('test_toolbox_train: all checks passed');
