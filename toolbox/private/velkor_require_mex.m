function velkor_require_mex(name)
% Raise a clear error when the MEX module NAME is not on the path.
if exist(name) == 0 %#ok<EXIST>
    error('velkor:missingMex', ...
          ['The MEX module %s is not on the path. Build it with velkor_build, or with ' ...
           '"make build" at the repository root, then run velkor_setup.'], name);
end
end
