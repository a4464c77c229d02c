function mexDir = velkor_setup(varargin)
%VELKOR_SETUP Put the Velkor toolbox and its built MEX modules on the path.
%   VELKOR_SETUP adds the toolbox folder and the folder of the MEX modules
%   Velkor_interface_mex, VelkorSuperRes_interface_mex and
%   VelkorUpscale_interface_mex to the path, then, in GNU Octave, loads the
%   image package.
%
%   MEXDIR = VELKOR_SETUP also returns the folder of the MEX modules.
%
%   VELKOR_SETUP('Verbose', true) then prints what the modules run with,
%   as VELKOR_INFO does: the version, the folders of the toolbox and the
%   modules, the instruction set in use (and the best one this processor
%   runs), the threads, whether the image functions are at hand and the
%   default models found.
%
%   The MEX folder is the environment variable VELKOR_MEX_DIR when it is set
%   and not empty; else the first of <repository>/mex (where VELKOR_BUILD
%   writes the modules) and <repository>/build/mex (where "make build"
%   writes them) that holds all three modules. In an installed Octave
%   package ("pkg load velkor") the modules are already on the path, and
%   VELKOR_SETUP only loads the image package; there VELKOR_MEX_DIR, when
%   set, names the modules to use instead of the package's own. When a
%   module is missing, VELKOR_SETUP raises the error 'velkor:missingMex',
%   which says to run velkor_build, or "make build" at the repository root;
%   in an installed package, to set VELKOR_MEX_DIR to a folder that holds
%   the modules or to unset it.
%
%   Without the image package (in MATLAB, the Image Processing Toolbox)
%   VELKOR_SETUP still puts the modules on the path and warns with the
%   identifier 'velkor:missingPackage', naming the command that installs
%   it. VELKOR_UPSCALE (any scale or target size) and VELKORUPSCALER work
%   without it; VELKOR_TRAIN, VELKOR_EVALUATE and VELKOR_DEMO need its
%   imresize and rgb2ycbcr.
%
%   Example:
%       addpath('/path/to/velkor/toolbox'); velkor_setup;
%       img2 = velkor_upscale(imread('photo.png'), 2);
%
%   Errors: 'velkor:missingMex' as above; 'velkor:badOption' for an option
%   other than 'Verbose' or a value that is not true or false.
%
%   See also VELKOR_INFO, VELKOR_BUILD, VELKOR_UPSCALE, VELKOR_HELP, VELKOR,
%   VELKORSUPERRES.

verbose = velkor_setup_args(varargin);
toolboxDir = fileparts(mfilename('fullpath'));
repoDir = fileparts(toolboxDir);
addpath(toolboxDir);

modules = {'Velkor_interface_mex', 'VelkorSuperRes_interface_mex', 'VelkorUpscale_interface_mex'};
mexDir = getenv('VELKOR_MEX_DIR');
installed = exist(fullfile(toolboxDir, 'packinfo', 'DESCRIPTION'), 'file') ~= 0;
if isempty(mexDir) && installed
    % An installed Octave package: pkg load has put the package's own
    % modules on the path.
    onPath = cellfun(@(m) exist(m, 'file') == 3, modules);
    if ~all(onPath)
        error('velkor:missingMex', ...
              ['Velkor MEX module(s) %s not found on the path of the installed package in %s; ' ...
               'reinstall the package with pkg install.'], strjoin(modules(~onPath), ', '), toolboxDir);
    end
    mexDir = fileparts(which(modules{1}));
    velkor_require_image_package('velkor_setup', 'warning');
    if verbose
        velkor_info();
    end
    if nargout == 0
        clear mexDir;
    end
    return;
end
if isempty(mexDir)
    candidates = {fullfile(repoDir, 'mex'), fullfile(repoDir, 'build', 'mex')};
else
    candidates = {mexDir};
end
for c = 1:numel(candidates)
    mexDir = candidates{c};
    missing = modules(~cellfun(@(m) velkor_mex_present(mexDir, m), modules));
    if isempty(missing)
        break;
    end
end
if ~isempty(missing) && installed
    % The installed package has no repository to build in: the folder the
    % variable names is the fault.
    error('velkor:missingMex', ...
          ['Velkor MEX module(s) %s not found in %s, the folder that VELKOR_MEX_DIR names; set ' ...
           'VELKOR_MEX_DIR to the folder that holds them, or unset it to use the modules of the ' ...
           'installed package.'], strjoin(missing, ', '), mexDir);
end
if ~isempty(missing)
    error('velkor:missingMex', ...
          ['Velkor MEX module(s) %s not found in %s. Build them with velkor_build in MATLAB or ' ...
           'Octave, or by running "make build" at the repository root (%s), or set VELKOR_MEX_DIR ' ...
           'to the folder that holds them.'], ...
          strjoin(missing, ', '), strjoin(candidates, ' or '), repoDir);
end
addpath(mexDir);
% After the modules are on the path: without the image package, what does
% not need it still works.
velkor_require_image_package('velkor_setup', 'warning');
if verbose
    velkor_info();
end
if nargout == 0
    clear mexDir;     % "velkor_setup" without a semicolon prints nothing
end
end

function verbose = velkor_setup_args(args)
% The one option, 'Verbose' (any letter case), true or false.
verbose = false;
if mod(numel(args), 2) ~= 0
    error('velkor:badOption', 'velkor_setup: options come in pairs of a name and a value (''Verbose'', true).');
end
for k = 1:2:numel(args)
    if ~ischar(args{k}) || ~strcmpi(args{k}, 'Verbose')
        error('velkor:badOption', 'velkor_setup: the only option is ''Verbose''.');
    end
    value = args{k + 1};
    if ~(islogical(value) || isnumeric(value)) || ~isscalar(value) || ~(value == 0 || value == 1)
        error('velkor:badOption', 'velkor_setup: option ''Verbose'' must be true or false.');
    end
    verbose = logical(value);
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
