% Writes to the file VELKOR_GLOBAL_LIST a global package list for sessions
% that install, load and uninstall a velkor of their own: the machine's
% global list (pkg global_list) with any velkor entry left out, so that pkg
% knows of no velkor but the one under test, while the other packages (the
% image package, which the toolbox loads) stay at hand. The entries are
% copied as stored, relative paths included.
global_packages = {};
try
  global_packages = load(pkg('global_list')).global_packages;
catch
  % No global list, or none that pkg could read either: an empty one.
end
global_packages(cellfun(@(p) strcmp(p.name, 'velkor'), global_packages)) = [];
save('-text', getenv('VELKOR_GLOBAL_LIST'), 'global_packages');
printf('global package list without velkor: %s\n', ...
       strjoin(cellfun(@(p) p.name, global_packages, 'UniformOutput', false), ', '));
