function v = velkor_version()
% The version of Velkor as text ('0.1.0'). Its one source is the
% project() line of the repository's CMakeLists.txt; the Octave package
% (package/make_package.sh) writes the same number into its DESCRIPTION,
% which is read in an installed package, where there is no CMakeLists.txt.
% 'unknown' when neither file is found or holds a version.
toolboxDir = fileparts(fileparts(mfilename('fullpath')));
v = 'unknown';
description = fullfile(toolboxDir, 'packinfo', 'DESCRIPTION');
if exist(description, 'file')
    found = regexp(fileread(description), '^Version:\s*([0-9][0-9.]*)', 'tokens', 'once', ...
                   'lineanchors');
else
    cmakeLists = fullfile(fileparts(toolboxDir), 'CMakeLists.txt');
    if ~exist(cmakeLists, 'file')
        return;
    end
    found = regexp(fileread(cmakeLists), 'project\(\s*Velkor\s+VERSION\s+([0-9][0-9.]*)', 'tokens', 'once');
end
if ~isempty(found)
    v = found{1};
end
end
