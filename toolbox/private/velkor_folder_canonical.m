function path = velkor_folder_canonical(folder)
% The absolute path of an existing folder with links resolved (in lower
% case where names differ only in letter case are one file).
if exist('OCTAVE_VERSION', 'builtin')
    path = canonicalize_file_name(folder);
elseif usejava('jvm')
    path = char(java.io.File(folder).getCanonicalPath());
else
    back = cd(folder);
    path = pwd();
    cd(back);
end
if ispc() || ismac()
    path = lower(path);
end
end
