% The results of upscale_results.m of two builds, the files VELKOR_EXPECTED
% and VELKOR_RESULTS, are equal bit for bit.
expected = load(getenv('VELKOR_EXPECTED'));
actual = load(getenv('VELKOR_RESULTS'));
assert(numel(actual.results) == numel(expected.results), 'the same number of results');
for k = 1:numel(expected.results)
  expect_equal(actual.results{k}, expected.results{k}, sprintf('velkor_upscale, case %d', k));
end
printf('%s: %d results equal bit for bit to %s\n', getenv('VELKOR_RESULTS'), numel(expected.results), ...
       getenv('VELKOR_EXPECTED'));
