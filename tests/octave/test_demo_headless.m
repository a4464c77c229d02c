% velkor_demo without a display: it writes its files, labels the panels of
% the side-by-side crops, and opens no figure; 'Show' false keeps it from
% opening one whatever the environment; its options are checked first.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
velkor_setup;

saved = {getenv('DISPLAY'), getenv('WAYLAND_DISPLAY')};
restoreX = onCleanup(@() setenv('DISPLAY', saved{1}));
restoreWayland = onCleanup(@() setenv('WAYLAND_DISPLAY', saved{2}));
work = tempname();
mkdir(work);
wipe = onCleanup(@() rmdir(work, 's'));

% Refused before any work (nothing is written): arguments, identifier, sentence.
folder = fullfile(work, 'refused');
bad = {
  {42},                         'velkor:badOption', 'velkor_demo: OUTDIR must be the name of a folder, a non-empty character row.'
  {folder, 'Shw', true},        'velkor:badOption', 'velkor_demo: unknown option "Shw"; the only option is "Show".'
  {folder, 7, true},            'velkor:badOption', 'velkor_demo: unknown option "double"; the only option is "Show".'
  {folder, 'Show', 'yes'},      'velkor:badOption', 'velkor_demo: option "Show" must be true or false.'
  {folder, 'Show', 2},          'velkor:badOption', 'velkor_demo: option "Show" must be true or false.'
  {folder, 'Show', [true true]}, 'velkor:badOption', 'velkor_demo: option "Show" must be true or false.'
  {'Show', NaN},                'velkor:badOption', 'velkor_demo: option "Show" must be true or false.'
};
if isempty(available_graphics_toolkits())
  bad(end + 1, :) = {{folder, 'Show', true}, 'velkor:noDisplay', ...
                     'velkor_demo: option "Show" is true, but Octave has no graphics toolkit to draw figures with.'};
end
for k = 1:size(bad, 1)
  check_error(@() velkor_demo(bad{k, 1}{:}), bad{k, 2}, bad{k, 3});
  assert(~exist(folder, 'dir'), sprintf('refusal %d wrote nothing', k));
end

% Rows: environment (DISPLAY, WAYLAND_DISPLAY), arguments after the folder.
runs = {
  '',   '',        {}                  % no display: found so, nothing shown
  ':0', 'wayland', {'Show', false}     % a display named, but not wanted
};
for k = 1:size(runs, 1)
  setenv('DISPLAY', runs{k, 1});
  setenv('WAYLAND_DISPLAY', runs{k, 2});
  out = fullfile(work, sprintf('run%d', k));
  printed = evalc('results = velkor_demo(out, runs{k, 3}{:});');
  assert(isempty(get(0, 'children')), sprintf('run %d opened no figure', k));
  assert(~isempty(strfind(printed, 'No figure shown')), sprintf('run %d says it showed no figure', k));
  assert(numel(results) == 3, sprintf('run %d: one result per scale', k));
  for s = 2:4
    for kind = {'input', 'bicubic', 'velkor', 'crop_original_bicubic_velkor'}
      file = fullfile(out, sprintf('honey-bee_x%d_%s.png', s, kind{1}));
      assert(exist(file, 'file') == 2, ['wrote ' file]);
    end
    % The gain of each scale is printed, in dB and in SSIM.
    r = results{s - 1}(1);
    line = regexp(printed, sprintf('x%d +[^\\n]*dB[^\\n]*', s), 'match', 'once');
    assert(~isempty(strfind(line, sprintf('%+.2f dB', r.modelPsnr - r.bicubicPsnr))) && ...
           ~isempty(strfind(line, sprintf('%+.4f', r.modelSsim - r.bicubicSsim))), ...
           sprintf('run %d: the gain of x%d is printed (%s)', k, s, line));
    % The side-by-side picture: a label bar of pure black and white above
    % the photograph's crops, with writing over each of the three panels,
    % each label its own.
    strip = imread(fullfile(out, sprintf('honey-bee_x%d_crop_original_bicubic_velkor.png', s)));
    pure = all(all(strip == 0 | strip == 255, 3), 2);
    barRows = find(~pure, 1) - 1;
    assert(barRows >= 10 && ~any(pure(barRows + 1:end)), sprintf('x%d: a label bar above the crops', s));
    bar = strip(1:barRows, :, 1) == 0;
    thirds = round(linspace(0, size(strip, 2), 4));
    inks = arrayfun(@(t) {bar(:, thirds(t) + 1:thirds(t + 1))}, 1:3);
    assert(all(cellfun(@(b) nnz(b) > 20, inks)), sprintf('x%d: every panel has a label', s));
    assert(~isequal(inks{1}, inks{2}) && ~isequal(inks{2}, inks{3}), sprintf('x%d: the labels differ', s));
  end
end
disp('test_demo_headless: all checks passed');
