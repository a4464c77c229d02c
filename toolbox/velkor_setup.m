function mexDir = velkor_setup()
%VELKOR_SETUP Put the Velkor toolbox and its built MEX modules on the path.
%   VELKOR_SETUP adds the toolbox folder and the folder of the MEX modules
%   Velkor_interface_mex, VelkorSuperRes_interface_mex and
%   VelkorUpscale_interface_mex to the path, and
%   loads the image package when running in GNU Octave.
%
%   MEXDIR = VELKOR_SETUP also returns the folder of the MEX modules.
%
%   The MEX folder is the environment variable VELKOR_MEX_DIR when it is set
%   and not empty, else <repository>/build/mex. When any module is
%   missing there, VELKOR_SETUP raises the error 'velkor:missingMex', which
%   says to run "make build" at the repository root.
%
%   Example:
%       addpath('/path/to/velkor/toolbox'); velkor_setup;
%       img2 = velkor_upscale(imread('photo.png'), 2);
%
%   See also VELKOR_UPSCALE, VELKOR, VELKORSUPERRES.

toolboxDir = fileparts(mfilename('fullpath'));
repoDir = fileparts(toolboxDir);
addpath(toolboxDir);

if exist('OCTAVE_VERSION', 'builtin')
    pkg('load', 'image');
end

mexDir = getenv('VELKOR_MEX_DIR');
if isempty(mexDir)
    mexDir = fullfile(repoDir, 'build', 'mex');
end

modules = {'Velkor_interface_mex', 'VelkorSuperRes_interface_mex', 'VelkorUpscale_interface_mex'};
missing = {};
for k = 1:numel(modules)
    if ~velkor_mex_present(mexDir, modules{k})
        missing{end + 1} = modules{k}; %#ok<AGROW>
    end
end
if ~isempty(missing)
    error('velkor:missingMex', ...
          ['Velkor MEX module(s) %s not found in %s. Build them by running ' ...
           '"make build" at the repository root (%s), or set VELKOR_MEX_DIR ' ...
           'to the folder that holds them.'], ...
          strjoin(missing, ', '), mexDir, repoDir);
end
addpath(mexDir);
if nargout == 0
    clear mexDir;     % "velkor_setup" without a semicolon prints nothing
end
end

function present = velkor_mex_present(folder, name)
% Octave names MEX files NAME.mex; MATLAB uses the platform's own suffix.
suffixes = unique({'mex', mexext()});
present = false;
for k = 1:numel(suffixes)
    if exist(fullfile(folder, [name '.' suffixes{k}]), 'file')
        present = true;
        return;
    end
end
end
