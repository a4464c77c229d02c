#!/usr/bin/env bash
# The Octave package: installed from the tar.gz file given (make dist) with
# a package prefix and list of its own (nothing goes to the user's or the
# system's list), loaded in a fresh octave-cli outside the repository, its
# velkor_upscale compared bit for bit with the modules in the folder given
# (make build's build/mex), every shipped model ('fast', 'default', 'best'
# at x2, x3, x4) loaded from it, its demo run, then uninstalled.
# The global list is one of its own too, the machine's without any velkor
# entry (global_list_without_velkor.m): with a velkor installed for the
# whole machine, pkg would keep it listed after ours is uninstalled
# ("velkor is a global package and cannot be removed locally"), and the
# check that velkor is gone would fail. The image package, which the
# toolbox loads, stays listed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tarball=$(realpath "${1:?usage: test_package.sh <velkor-VERSION.tar.gz> <folder of the modules of make build>}")
reference=$(cd "${2:?usage: test_package.sh <velkor-VERSION.tar.gz> <folder of the modules of make build>}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
elapsed() { local t=$((($(date +%s%N) - $1) / 100000000)); echo "$((t / 10)).$((t % 10))"; }
octave() { octave-cli --no-gui --norc --no-history --quiet "$@"; }
# Every session names the same prefix and lists.
VELKOR_GLOBAL_LIST=$work/global_packages octave "$root/package/tests/global_list_without_velkor.m"
pkgenv="pkg prefix $work/pkg $work/pkg; pkg local_list $work/octave_packages; pkg global_list $work/global_packages;"

# The expected results, from the repository's toolbox and modules.
mkdir "$work/cases" "$work/away"
export VELKOR_ROOT=$root VELKOR_CASES=$work/cases
octave --path "$root/tests/octave/lib" "$root/package/tests/write_cases.m"
VELKOR_MEX_DIR=$reference VELKOR_RESULTS=$work/expected.mat \
  octave --eval "addpath('$root/toolbox'); velkor_setup; run('$root/package/tests/upscale_results.m')"
unset VELKOR_ROOT
cp "$root/package/tests/upscale_results.m" "$root/tests/octave/lib/expect_equal.m" "$work/away/"

start=$(date +%s%N)
# Octave warns that the MEX modules have no help text while it indexes the
# package's help; the rest of the output is shown.
if ! (cd "$work" && octave --eval "$pkgenv pkg install -local '$tarball'") > "$work/install.log" 2>&1; then
  cat "$work/install.log"; exit 1
fi
grep -v "doc_cache_create: unusable help text\|^warning: called from\|^    \|^$" "$work/install.log" || true
echo "== pkg install: $(elapsed "$start") s"

# A fresh session outside the repository, with nothing of it on the path.
# It ends with "pkg unload velkor" and its output is shown; objects that
# outlive the unload (velkor_upscale's cache, if its PKG_DEL did not empty
# it) could no longer find their class at exit, which fails the test.
cd "$work/away"
VELKOR_RESULTS=$work/away/results.mat octave --eval "
  $pkgenv
  pkg load velkor;
  installed = '$work/pkg/velkor-';
  for f = {'velkor_upscale', 'velkor_setup', 'VelkorUpscale_interface_mex', 'Velkor_interface_mex', 'VelkorSuperRes_interface_mex', ...
           'VelkorFiles_interface_mex'}
    assert(strncmp(which(f{1}), installed, numel(installed)), sprintf('%s from the package, not %s', f{1}, which(f{1})));
  end
  % The folder function through the package's module of the image files.
  mkdir('fin');
  imwrite(uint8(magic(20)), fullfile('fin', 'm.png'));
  report = velkor_upscale_folder('fin', 'fout', 2, 'Progress', false);
  expect_equal(report.status, 'done', 'velkor_upscale_folder in the package');
  expect_equal(imread(fullfile('fout', 'm.png')), velkor_upscale(uint8(magic(20)), 2), 'its output');
  assert(isempty(strfind(path(), '$root')), 'nothing of the repository on the path');
  expect_equal(velkor_setup(), fileparts(which('VelkorUpscale_interface_mex')), 'velkor_setup in the package');
  upscale_results;
  for n = {'fast', 'default', 'best'}
    for s = 2:4
      m = velkor_load_model(s, n{1});
      assert(m.scale == s, sprintf('the %s model for x%d from the package', n{1}, s));
    end
  end
  results = velkor_demo(fullfile(pwd, 'demo'));
  assert(numel(results) == 3 && numel(dir(fullfile('demo', '*.png'))) == 12, 'the demo''s scores and files');
  % A VELKOR_MEX_DIR without the modules: the sentence of an installed
  % package, which has no repository to build in.
  setenv('VELKOR_MEX_DIR', fullfile(pwd, 'fin'));
  try
    velkor_setup();
    error('velkor_setup accepted a VELKOR_MEX_DIR without the modules');
  catch err
    assert(strcmp(err.identifier, 'velkor:missingMex') && ~isempty(strfind(err.message, 'unset it to use the modules of the installed package')) ...
           && isempty(strfind(err.message, 'make build')), err.message);
  end
  unsetenv('VELKOR_MEX_DIR');
  kept = VelkorUpscaler(2);
  pkg unload velkor;
  % An object kept past the unload says what happened.
  try
    kept.upscale(uint8(magic(20)));
    error('an object of the unloaded package still ran');
  catch err
    assert(strcmp(err.identifier, 'velkor:unloaded'), err.message);
  end
  clear kept" 2>&1 | tee "$work/session.log"
if grep -q "class not found" "$work/session.log"; then
  echo "test_package.sh: an object of the package outlived \"pkg unload velkor\"" >&2
  exit 1
fi
VELKOR_EXPECTED=$work/expected.mat VELKOR_RESULTS=$work/away/results.mat \
  octave --path "$root/tests/octave/lib" "$root/package/tests/compare_results.m"

octave --eval "$pkgenv pkg uninstall -local velkor;
  assert(!any(cellfun(@(p) strcmp(p.name, 'velkor'), pkg('list'))), 'velkor gone from the package list');
  assert(isempty(dir('$work/pkg/velkor-*')), 'the package folder removed');"
echo "== the package: installed, loaded, compared, uninstalled"
