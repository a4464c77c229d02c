function outDir = velkor_build(varargin)
%VELKOR_BUILD Compile the MEX modules with the mex command of MATLAB or Octave.
%   VELKOR_BUILD compiles the MEX modules Velkor_interface_mex,
%   VelkorSuperRes_interface_mex, VelkorUpscale_interface_mex and, where
%   libpng, libjpeg-turbo and libtiff are at hand, VelkorFiles_interface_mex
%   (the image files of VELKOR_UPSCALE_FOLDER) from the
%   sources of the repository that holds this toolbox, with the host's own
%   compiler: in GNU Octave through mkoctfile --mex, in MATLAB through mex
%   and the C++ compiler chosen with "mex -setup C++". The modules go to the
%   folder mex/ of the repository (beside toolbox/), where VELKOR_SETUP
%   looks for them; then run velkor_setup.
%
%   VELKOR_BUILD(OUTDIR) writes the modules to the folder OUTDIR instead
%   (made when missing); point velkor_setup at it with
%   setenv('VELKOR_MEX_DIR', OUTDIR).
%
%   VELKOR_BUILD(..., NAME, VALUE, ...) sets options (names in any letter
%   case):
%     'OpenMP'   true, false or 'auto' (default 'auto'): build the modules to
%                run on all cores with OpenMP. 'auto' first compiles a small
%                OpenMP test source with the same compiler and flags, and
%                builds without OpenMP (one thread) when that fails, as
%                with Xcode's clang on macOS; true raises an error then.
%     'Native'   true or false (default false): build all the code for
%                the instruction set of this machine alone (-march=native;
%                GCC and clang only, MSVC ignores it). It is not needed for
%                speed: the code where the time goes is built for each
%                instruction-set level (baseline, AVX2, AVX-512 on x86-64)
%                and the modules choose the best one that the processor
%                runs (VELKOR_INFO tells which). The results do not
%                change; with 'Native' the modules may not run on other
%                processors.
%     'Verbose'  true or false (default true): print each step and the
%                compiler's messages. The messages of a failing step are
%                printed in any case.
%
%   OUTDIR = VELKOR_BUILD(...) returns the folder of the modules.
%
%   Every source is compiled once, in C++17, optimised (-O3; MSVC /O2),
%   with the flags that fix the arithmetic bit for bit (GCC and clang:
%   -ffp-contract=off -fno-fast-math; MSVC: /fp:precise), so the modules
%   give the same results as the ones "make build" makes; then each module
%   is linked from its gateway, the host layer and the core. The list of
%   the core's sources is core_sources.txt at the top of the repository;
%   a source's line there may carry compile flags of its own, added for
%   GCC and clang (MSVC leaves them out). VelkorFiles_interface_mex adds
%   the file layer's sources, listed in files_sources.txt, and the image
%   libraries: the flags "pkg-config --cflags --libs libpng libturbojpeg
%   libjpeg libtiff-4 libwebp libwebpmux libwebpdemux" gives, else -lpng
%   -lturbojpeg -ljpeg -ltiff -lwebpmux -lwebpdemux -lwebp, whichever first
%   builds a small test source. Without them the other modules are built,
%   and a warning 'velkor:missingLibraries' says that
%   VELKOR_UPSCALE_FOLDER will not work.
%
%   Errors: 'velkor:usage' for an OUTDIR that is not a folder name,
%   'velkor:badOption' for an unknown option or a value of the wrong kind,
%   'velkor:buildFailed' when the sources are missing, there is no
%   compiler, or a compile or link step fails.
%
%   Example:
%       addpath('/path/to/velkor/toolbox');
%       velkor_build;              % the modules into /path/to/velkor/mex
%       velkor_setup;
%
%   See also VELKOR_SETUP.

[outDir, opts] = velkor_build_args(varargin);
toolboxDir = fileparts(mfilename('fullpath'));
root = fileparts(toolboxDir);
if isempty(outDir)
    outDir = fullfile(root, 'mex');
end
[sources, sourceFlags] = velkor_source_list(root, 'core_sources.txt');
if ~exist(outDir, 'dir') && ~mkdir(outDir)
    error('velkor:buildFailed', 'velkor_build: cannot make the output folder %s.', outDir);
end
outDir = velkor_absolute(outDir);

% Objects and the OpenMP test go to a temporary folder, removed at the end.
objDir = tempname();
mkdir(objDir);
removeObjects = onCleanup(@() rmdir(objDir, 's'));

if exist('OCTAVE_VERSION', 'builtin')
    host = velkor_octave_host(opts);
else
    host = velkor_matlab_host(opts);
end
restoreHost = onCleanup(host.finish);

useOpenMP = velkor_openmp_choice(host, opts, objDir);
velkor_say(opts.verbose, 'velkor_build: %s, %s, modules into %s\n', host.name, ...
           velkor_ternary(useOpenMP, 'with OpenMP', 'without OpenMP (one thread)'), outDir);

t = tic;
common = [sources, {'host/mex_host.cpp'}];
commonFlags = [sourceFlags, {''}];
commonObjects = cell(1, numel(common));
for k = 1:numel(common)
    commonObjects{k} = velkor_compile(host, root, common{k}, commonFlags{k}, objDir, useOpenMP, opts);
end
modules = {'Velkor_interface_mex', 'VelkorSuperRes_interface_mex', 'VelkorUpscale_interface_mex'};
objects = repmat({commonObjects}, 1, numel(modules));
libraries = repmat({{}}, 1, numel(modules));
gatewayFlags = repmat({''}, 1, numel(modules));
% The module of the image files, when libpng, libjpeg-turbo, libtiff and
% libwebp are at hand: the file layer's sources, compiled with the libraries'
% include folders, and the libraries linked.
fileLibs = velkor_file_libraries(host, objDir, useOpenMP, opts);
if isempty(fileLibs)
    warning('velkor:missingLibraries', ...
            ['velkor_build: libpng, libjpeg-turbo (turbojpeg and libjpeg), libtiff and libwebp were found neither ' ...
             'through pkg-config ' ...
             'nor under their usual names, so the module VelkorFiles_interface_mex is not built and ' ...
             'velkor_upscale_folder will not work; install their development files ' ...
             '(tools/install-deps.sh build does) and run velkor_build again.']);
else
    fileSources = velkor_source_list(root, 'files_sources.txt');
    fileObjects = cell(1, numel(fileSources));
    for k = 1:numel(fileSources)
        fileObjects{k} = velkor_compile(host, root, fileSources{k}, fileLibs.compile, objDir, useOpenMP, opts);
    end
    modules{end + 1} = 'VelkorFiles_interface_mex';
    objects{end + 1} = [fileObjects, commonObjects];
    libraries{end + 1} = fileLibs.link;
    gatewayFlags{end + 1} = fileLibs.compile;    % the gateway includes libtiff's header
end
for k = 1:numel(modules)
    gateway = velkor_compile(host, root, ['gateways/' modules{k} '.cpp'], gatewayFlags{k}, objDir, useOpenMP, opts);
    velkor_say(opts.verbose, 'velkor_build: linking %s\n', modules{k});
    [ok, out] = velkor_host_link(host, modules{k}, [{gateway}, objects{k}, libraries{k}], outDir, useOpenMP);
    velkor_report(ok, out, opts.verbose);
    if ~ok
        error('velkor:buildFailed', 'velkor_build: linking %s failed; the compiler''s messages are above.', modules{k});
    end
end
velkor_say(opts.verbose, 'velkor_build: done in %.1f s\n', toc(t));
if nargout == 0
    clear outDir;
end
end

function [outDir, opts] = velkor_build_args(args)
% An optional output folder, then name-value pairs.
outDir = '';
if mod(numel(args), 2) == 1
    outDir = args{1};
    args = args(2:end);
    if ~ischar(outDir) || isempty(outDir) || size(outDir, 1) ~= 1
        error('velkor:usage', 'velkor_build: OUTDIR must be a folder name (a character row).');
    end
end
opts = struct('openMP', 'auto', 'native', false, 'verbose', true);
known = {'OpenMP', 'Native', 'Verbose'};
for k = 1:2:numel(args)
    name = args{k};
    idx = [];
    if ischar(name)
        idx = find(strcmpi(name, known), 1);
    end
    if isempty(idx)
        error('velkor:badOption', ...
              'velkor_build: options come after OUTDIR as name-value pairs; the names are "OpenMP", "Native" and "Verbose".');
    end
    value = args{k + 1};
    switch idx
        case 1
            if ischar(value) && strcmpi(value, 'auto')
                opts.openMP = 'auto';
            elseif velkor_is_flag(value)
                opts.openMP = logical(value);
            else
                error('velkor:badOption', 'velkor_build: option "OpenMP" must be true, false or ''auto''.');
            end
        case 2
            if ~velkor_is_flag(value)
                error('velkor:badOption', 'velkor_build: option "Native" must be true or false.');
            end
            opts.native = logical(value);
        case 3
            if ~velkor_is_flag(value)
                error('velkor:badOption', 'velkor_build: option "Verbose" must be true or false.');
            end
            opts.verbose = logical(value);
    end
end
end

function ok = velkor_is_flag(value)
ok = (islogical(value) || isnumeric(value)) && isscalar(value) && isreal(value) && (value == 0 || value == 1);
end

function [sources, flags] = velkor_source_list(root, name)
% The sources of one of the lists that CMake and the package read
% (core_sources.txt: the core; files_sources.txt: the file layer), and
% each one's own flags: the rest of its line, with a space before it ('' for
% none).
listFile = fullfile(root, name);
if ~exist(listFile, 'file')
    error('velkor:buildFailed', ...
          'velkor_build: the list of sources %s is missing; velkor_build compiles the sources of a copy of the repository.', ...
          listFile);
end
lines = strtrim(strsplit(fileread(listFile), {'\r\n', '\n', '\r'}));
lines = lines(~cellfun(@isempty, lines) & ~strncmp(lines, '#', 1));
sources = regexprep(lines, '\s.*$', '');
flags = regexprep(regexprep(lines, '^\S*\s*', ''), '\s+', ' ');
given = ~cellfun(@isempty, flags);
flags(given) = cellfun(@(f) [' ' f], flags(given), 'UniformOutput', false);
end

function libs = velkor_file_libraries(host, objDir, useOpenMP, opts)
% The compile flags (LIBS.compile, a text added to a source's flags) and
% the link arguments (LIBS.link, a cell array) of libpng, libturbojpeg,
% libjpeg, libtiff and libwebp (with its mux and demux parts): those
% pkg-config gives, else the libraries' usual names; the
% first that builds and links a small source calling each library.
% [] when neither does.
candidates = {};
[status, out] = system('pkg-config --cflags --libs libpng libturbojpeg libjpeg libtiff-4 libwebp libwebpmux libwebpdemux');
if status == 0
    words = strsplit(strtrim(out));
    words = words(~cellfun(@isempty, words));
    isLink = strncmp(words, '-l', 2) | strncmp(words, '-L', 2);
    candidates{end + 1} = struct('compile', strjoin([{''}, words(~isLink)], ' '), 'link', {words(isLink)});
end
candidates{end + 1} = struct('compile', '', 'link', {{'-lpng', '-lturbojpeg', '-ljpeg', '-ltiff', '-lwebpmux', ...
                                                      '-lwebpdemux', '-lwebp'}});
testFile = fullfile(objDir, 'velkor_files_test.cpp');
fid = fopen(testFile, 'w');
fprintf(fid, '%s\n', '#include <png.h>', '#include <tiffio.h>', '#include <turbojpeg.h>', '#include <cstdio>', ...
        '#include <jpeglib.h>', '#include <webp/decode.h>', '#include <webp/demux.h>', '#include <webp/mux.h>', ...
        '#include "mex.h"', ...
        'void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {', ...
        '  (void)nlhs; (void)plhs; (void)nrhs; (void)prhs;', ...
        '  tjhandle h = tjInitCompress();', ...
        '  if (h != nullptr) tjDestroy(h);', ...
        '  jpeg_error_mgr errors;', ...
        '  jpeg_std_error(&errors);', ...
        '  if (WebPGetDecoderVersion() == 0 || WebPGetMuxVersion() == 0 || WebPGetDemuxVersion() == 0)', ...
        '    mexErrMsgTxt("no libwebp");', ...
        '  if (png_access_version_number() == 0 || TIFFGetVersion() == nullptr) mexErrMsgTxt("no libraries");', '}');
fclose(fid);
libs = [];
for k = 1:numel(candidates)
    [ok, out] = velkor_host_library_test(host, testFile, objDir, useOpenMP, candidates{k});
    if ok
        libs = candidates{k};
        velkor_say(opts.verbose, 'velkor_build: libpng, libturbojpeg, libjpeg, libtiff and libwebp: %s\n', ...
                   strjoin(libs.link, ' '));
        return;
    end
    velkor_say(opts.verbose, 'velkor_build: the image libraries with "%s" do not link:\n%s\n', ...
               strjoin(candidates{k}.link, ' '), strtrim(out));
end
end

function folder = velkor_absolute(folder)
% The folder as an absolute path: the compiler runs from another folder.
here = pwd();
back = onCleanup(@() cd(here));
cd(folder);
folder = pwd();
end

function useOpenMP = velkor_openmp_choice(host, opts, objDir)
% Whether to build with OpenMP: as asked, or, for 'auto', when a small
% OpenMP source compiles and links with this compiler.
if islogical(opts.openMP) && ~opts.openMP
    useOpenMP = false;
    return;
end
testFile = fullfile(objDir, 'velkor_openmp_test.cpp');
fid = fopen(testFile, 'w');
fprintf(fid, '%s\n', '#include <omp.h>', '#include "mex.h"', ...
        'void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {', ...
        '  (void)nlhs; (void)plhs; (void)nrhs; (void)prhs;', ...
        '  int n = 0;', ...
        '#pragma omp parallel reduction(+ : n)', ...
        '  n += omp_get_num_threads() > 0;', ...
        '  if (n < 1) mexErrMsgTxt("no threads");', '}');
fclose(fid);
[ok, out] = velkor_host_openmp_test(host, testFile, objDir);
useOpenMP = ok;
if ~ok && islogical(opts.openMP)
    velkor_report(false, out, true);
    error('velkor:buildFailed', ...
          ['velkor_build: option "OpenMP" is true, but the compiler cannot build a small OpenMP source; ' ...
           'the compiler''s messages are above.']);
end
end

function object = velkor_compile(host, root, source, flags, objDir, useOpenMP, opts)
velkor_say(opts.verbose, 'velkor_build: compiling %s\n', source);
% Each object in its own folder: MATLAB's mex names an object after its
% source, and two sources may share a name in different folders.
folder = fullfile(objDir, strrep(strrep(source, '/', '_'), '.', '_'));
mkdir(folder);
[ok, out, object] = velkor_host_compile(host, root, source, flags, folder, useOpenMP);
velkor_report(ok, out, opts.verbose);
if ~ok
    error('velkor:buildFailed', 'velkor_build: compiling %s failed; the compiler''s messages are above.', source);
end
end

% --- The hosts ----------------------------------------------------------
%
% HOST describes the compiler and the flags; velkor_host_compile,
% velkor_host_link and velkor_host_openmp_test run it.

function host = velkor_octave_host(opts)
% mkoctfile takes its flags from the environment variables that
% "mkoctfile --help" lists as overridable: CXXFLAGS (Octave's defaults, to
% which ours are added; the later -O3 and -fno-fast-math win over earlier
% ones) and XTRA_CXXFLAGS, where Octave keeps -pthread and, when it was
% built with OpenMP, -fopenmp. Both reach the compile and the link
% commands. The variables are put back when the build ends.
host.kind = 'octave';
names = {'CXXFLAGS', 'XTRA_CXXFLAGS'};
saved = cellfun(@getenv, names, 'UniformOutput', false);
host.finish = @() velkor_restore_env(names, saved);
host.baseCxx = velkor_mkoctfile_var('CXXFLAGS');
host.baseXtra = strtrim(regexprep(velkor_mkoctfile_var('XTRA_CXXFLAGS'), '(^|\s)-fopenmp(?=\s|$)', ' '));
% The arithmetic: no fused multiply-add, no fast-math reassociation.
% -O3 as in every build of the modules: the lane code needs its inlining.
% -Wno-psabi: GCC notes that the 8-lane vectors of simd/lanes.hpp are
% passed differently by the baseline's code than by the AVX levels'; no
% such vector crosses from one level to another.
host.ours = '-std=c++17 -O3 -ffp-contract=off -fno-fast-math -Wno-psabi';
if opts.native
    host.ours = [host.ours ' -march=native'];
end
host.name = sprintf('GNU Octave %s (mkoctfile --mex, %s)', OCTAVE_VERSION(), velkor_mkoctfile_var('CXX'));
end

function host = velkor_matlab_host(opts)
% MATLAB's mex with documented options only. The gateways use the classic
% MEX API (mxGetData, no typed-data or interleaved-complex calls), so they
% are built with -R2017b, the separate-complex API with 64-bit sizes, as
% CMake's matlab_add_mex does by default. mex optimises unless -g is given
% (-O2 for GCC and clang, where the later -O3 below wins; /O2 for MSVC);
% the flags below are added to mex's own through "CXXFLAGS=$CXXFLAGS ...", "COMPFLAGS=$COMPFLAGS ..."
% and "LDFLAGS=$LDFLAGS ...". Ctrl-C: this build does not link MATLAB's
% libut, so a call runs to its end (the CMake build links it when found).
cc = mex.getCompilerConfigurations('C++', 'Selected');
if isempty(cc)
    error('velkor:buildFailed', 'velkor_build: MATLAB has no C++ compiler selected; choose one with "mex -setup C++".');
end
cc = cc(1);
host.kind = 'matlab';
host.finish = @() [];
host.name = sprintf('MATLAB %s (mex, %s)', version(), cc.Name);
host.msvc = strcmp(cc.Manufacturer, 'Microsoft');
host.apple = strcmp(cc.Manufacturer, 'Apple');
host.quiet = {};
if ~opts.verbose
    host.quiet = {'-silent'};
end
if host.msvc
    % /fp:precise keeps every operation as written: MSVC forms no fused
    % multiply-add at /fp:precise unless /fp:contract is given (Visual
    % Studio 2022), and older versions could only where /arch:AVX2 is set,
    % which this build does not ask for. Never /fp:fast.
    host.compileVar = 'COMPFLAGS';
    host.ours = '/std:c++17 /fp:precise';
    host.openmpCompile = ' /openmp';
    host.openmpLink = '';    % objects built with /openmp ask for MSVC's runtime
else
    % GCC (Linux; MinGW-w64 on Windows) and clang (Xcode on macOS): no
    % contraction into fused multiply-adds (clang contracts by default),
    % no fast-math.
    host.compileVar = 'CXXFLAGS';
    host.ours = '-std=c++17 -O3 -ffp-contract=off -fno-fast-math -Wno-psabi';
    if ispc
        % 64-bit Windows aligns the stack to 16 bytes only: aligned
        % moves of the AVX levels' vectors become unaligned ones (as
        % cmake/VelkorFlags.cmake does for MinGW-w64).
        host.ours = [host.ours ' -Wa,-muse-unaligned-vector-move'];
    end
    if opts.native
        host.ours = [host.ours ' -march=native'];
    end
    host.openmpCompile = ' -fopenmp';
    host.openmpLink = ' -fopenmp';
end
end

function [ok, out, object] = velkor_host_compile(host, root, source, flags, folder, useOpenMP)
% FLAGS: the source's own flags from core_sources.txt, for GCC and clang.
[~, base] = fileparts(source);
if strcmp(host.kind, 'octave')
    velkor_octave_flags(host, useOpenMP, flags);
    object = fullfile(folder, [base '.o']);
    [ok, out] = velkor_mkoctfile('--mex', '-c', ['-I' root], fullfile(root, source), '-o', object);
else
    [ok, out] = velkor_mex(host.quiet{:}, '-R2017b', '-c', '-outdir', folder, ['-I' root], ...
                           velkor_matlab_compile_flags(host, useOpenMP, flags), ...
                           fullfile(root, source));
    found = dir(fullfile(folder, [base '.o*']));     % .o, or .obj for MSVC
    object = '';
    if ok && ~isempty(found)
        object = fullfile(folder, found(1).name);
    end
    ok = ok && ~isempty(object);
end
end

function [ok, out] = velkor_host_link(host, name, objects, outDir, useOpenMP)
if strcmp(host.kind, 'octave')
    velkor_octave_flags(host, useOpenMP, '');
    [ok, out] = velkor_mkoctfile('--mex', objects{:}, '-o', fullfile(outDir, [name '.mex']));
else
    flags = velkor_matlab_link_flags(host, useOpenMP);
    [ok, out] = velkor_mex(host.quiet{:}, '-R2017b', '-output', name, '-outdir', outDir, flags{:}, objects{:});
end
end

function [ok, out] = velkor_host_openmp_test(host, testFile, objDir)
if strcmp(host.kind, 'octave')
    velkor_octave_flags(host, true, '');
    [ok, out] = velkor_mkoctfile('--mex', testFile, '-o', fullfile(objDir, 'velkor_openmp_test.mex'));
elseif host.apple
    ok = false;
    out = 'Xcode''s clang has no OpenMP.';
else
    flags = velkor_matlab_link_flags(host, true);
    [ok, out] = velkor_mex('-silent', '-R2017b', '-outdir', objDir, velkor_matlab_compile_flags(host, true, ''), ...
                           flags{:}, testFile);
end
end

function [ok, out] = velkor_host_library_test(host, testFile, objDir, useOpenMP, libs)
% Builds the test of the image libraries as a module with their flags.
if strcmp(host.kind, 'octave')
    velkor_octave_flags(host, useOpenMP, libs.compile);
    [ok, out] = velkor_mkoctfile('--mex', testFile, '-o', fullfile(objDir, 'velkor_files_test.mex'), libs.link{:});
else
    flags = velkor_matlab_link_flags(host, useOpenMP);
    [ok, out] = velkor_mex('-silent', '-R2017b', '-outdir', objDir, ...
                           velkor_matlab_compile_flags(host, useOpenMP, libs.compile), flags{:}, testFile, libs.link{:});
end
end

function velkor_octave_flags(host, useOpenMP, extra)
setenv('CXXFLAGS', strtrim([host.baseCxx ' ' host.ours extra]));
if useOpenMP
    setenv('XTRA_CXXFLAGS', strtrim([host.baseXtra ' -fopenmp']));
else
    setenv('XTRA_CXXFLAGS', host.baseXtra);
end
end

function value = velkor_mkoctfile_var(name)
value = strtrim(mkoctfile('-p', name));
end

function [ok, out] = velkor_mkoctfile(varargin)
% mkoctfile with its output captured; it warns (without an identifier) on
% a failing step, which is reported here instead.
state = warning('off', 'all');
back = onCleanup(@() warning(state));
[out, status] = mkoctfile(varargin{:});
ok = status == 0;
end

function velkor_restore_env(names, values)
for k = 1:numel(names)
    if isempty(values{k})
        unsetenv(names{k});
    else
        setenv(names{k}, values{k});
    end
end
end

function flags = velkor_matlab_compile_flags(host, useOpenMP, extra)
flags = [host.compileVar '=$' host.compileVar ' ' host.ours];
if useOpenMP
    flags = [flags host.openmpCompile];
end
if ~host.msvc
    flags = [flags extra];
end
end

function flags = velkor_matlab_link_flags(host, useOpenMP)
flags = {};
if useOpenMP && ~isempty(host.openmpLink)
    flags = {['LDFLAGS=$LDFLAGS' host.openmpLink]};
end
end

function [ok, out] = velkor_mex(varargin)
% MATLAB's mex, its messages captured; a failing step raises an error.
ok = true;
try
    out = evalc('mex(varargin{:})');
catch err
    ok = false;
    out = err.message;
end
end

% --- Reporting ----------------------------------------------------------

function velkor_report(ok, out, verbose)
% The compiler's messages: always when the step failed.
if ~isempty(strtrim(out)) && (verbose || ~ok)
    fprintf('%s\n', strtrim(out));
end
end

function velkor_say(verbose, varargin)
if verbose
    fprintf(varargin{:});
end
end

function v = velkor_ternary(c, a, b)
if c
    v = a;
else
    v = b;
end
end
