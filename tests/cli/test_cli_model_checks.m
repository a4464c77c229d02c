% Faulty model files are refused with one sentence each, whoever reads
% them: for each fault, saved as velkor_save_model saves a model (one
% variable per field) but past its check, velkor_load_model's message
% after its prefix is the same with the module (whose reader is the core's)
% and without it (the toolbox's own check, which MATLAB without a compiler
% runs), and the program's message after its prefix is that too.
addpath(fullfile(getenv('VELKOR_ROOT'), 'toolbox'));
mexDir = velkor_setup;
cli = getenv('VELKOR_CLI');

root = tempname();
mkdir(root);
confirm_recursive_rmdir(false, 'local');
removeRoot = onCleanup(@() rmdir(root, 's'));
in = fullfile(root, 'in.png');
imwrite(uint8(magic(16)), in);

function why = load_refusal(file)
  % velkor_load_model's sentence for FILE after its prefix, '' when it
  % takes the file.
  why = '';
  try
    velkor_load_model(file);
  catch err
    why = strrep(err.message, sprintf('velkor_load_model("%s"): ', file), '');
  end
end

cascade = velkor_load_model(2);
stage = cascade.stages(1);
stage = rmfield(stage, 'backProjection');
used = find(stage.bucketCounts > 0, 1);

faults = {};
m = rmfield(stage, 'anchors'); faults{end + 1} = m;
m = stage; m.anchors = double(m.anchors); faults{end + 1} = m;
m = stage; m.anchors = m.anchors(:, 1:end - 1); faults{end + 1} = m;
m = stage; m.anchors = reshape(m.anchors, size(m.anchors, 2), []); faults{end + 1} = m;
m = stage; m.hashBits = 31; faults{end + 1} = m;
m = stage; m.stride = 1.5; faults{end + 1} = m;
m = stage; m.stride = sparse(2); faults{end + 1} = m;
m = stage; m.margin = int64(2) ^ 40; faults{end + 1} = m;
m = stage; m.filters(1) = NaN; faults{end + 1} = m;
m = stage; m.bucketCounts(used) = -1; faults{end + 1} = m;
m = stage; m.bucketStarts(used) = m.anchorCount; faults{end + 1} = m;
m = stage; m.regressors = complex(m.regressors, 1); faults{end + 1} = m;
m = stage; m.backProjection = struct('iterations', 1001, 'step', 1); faults{end + 1} = m;
m = stage; m.backProjection = struct('iterations', 1, 'step', 1e39); faults{end + 1} = m;
m = stage; m.backProjection = struct('iterations', 1, 'step', 3e38); faults{end + 1} = m;
m = stage; m.backProjection = struct('iterations', 100, 'step', 3); faults{end + 1} = m;
m = stage; m.regressors = m.regressors * 1e30; faults{end + 1} = m;
m = stage; m.filters(2) = -2e15; faults{end + 1} = m;
m = stage; m.backProjection = 3; faults{end + 1} = m;
m = cascade; m.scale = 'x'; faults{end + 1} = m;
m = cascade; m.scale = 200; faults{end + 1} = m;
m = cascade; m.stages = []; faults{end + 1} = m;
m = cascade; m.stages(2).scale = 3; faults{end + 1} = m;
m = cascade; m.stages(2).side = -1; faults{end + 1} = m;
m = cascade; m.stages(1).backProjection = struct('iterations', 'a', 'step', 1); faults{end + 1} = m;
m = cascade; m.stages(2).backProjection = struct('iterations', 1, 'step', 1);
m.backProjection = struct('iterations', 2, 'step', 1); faults{end + 1} = m;
m = rmfield(cascade, 'scale'); faults{end + 1} = m;

for k = 1:numel(faults)
  file = fullfile(root, sprintf('fault%d.mat', k));
  m = faults{k};
  save('-v7', file, '-struct', 'm');
  expected = load_refusal(file);
  if isempty(expected)
    error('fault %d: velkor_load_model took the model', k);
  end
  rmpath(mexDir);
  unwind_protect
    if exist('VelkorUpscale_interface_mex') ~= 0 %#ok<EXIST>
      error('the module is still on the path');
    end
    own = load_refusal(file);
  unwind_protect_cleanup
    addpath(mexDir);
  end_unwind_protect
  if ~strcmp(own, expected)
    error('fault %d: without the module "%s"; with it "%s"', k, own, expected);
  end
  [status, text] = system(sprintf('"%s" upscale "%s" "%s" --model "%s" 2>&1', cli, in, ...
                                  fullfile(root, 'out.png'), file));
  got = strtrim(strrep(text, sprintf('velkor: model "%s": ', file), ''));
  if status ~= 2 || ~strcmp(got, expected)
    error('fault %d: exit status %d, "%s"; the toolbox says "%s"', k, status, got, expected);
  end
  printf('%s\n', got);
end
