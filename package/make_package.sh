#!/usr/bin/env bash
# Writes the Octave package velkor-<version>.tar.gz into the folder given
# (default dist/ of the repository), in the layout "pkg install" reads:
#   DESCRIPTION, INDEX, COPYING
#   inst/   the toolbox's functions and classes with private/, its PKG_DEL
#           (Octave runs it at "pkg unload"), the shipped
#           models and their list (inst/models/) and the demo's photograph
#           (inst/data/sample/)
#   src/    the Makefile that builds the MEX modules with mkoctfile,
#           the lists of the core's and the file layer's sources, and the
#           sources and headers
#           the modules are built from, in the repository's folders
# The version is the one of project() in CMakeLists.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/dist}" && cd "${1:-$root/dist}" && pwd)
cd "$root"

version=$(sed -n 's/^project(Velkor VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
  echo "make_package.sh: no version in project(Velkor VERSION ...) of CMakeLists.txt" >&2
  exit 1
fi
name=velkor-$version
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg=$stage/$name
mkdir -p "$pkg/inst/private" "$pkg/inst/models" "$pkg/inst/data/sample" "$pkg/src"

# The date of the last commit, so that the same sources give the same file.
date=$(git log -1 --format=%cs 2>/dev/null || date -u +%F)
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$date/" package/DESCRIPTION.in > "$pkg/DESCRIPTION"
cp package/INDEX "$pkg/INDEX"
cp LICENSE "$pkg/COPYING"

# The toolbox, without velkor_build: it compiles a repository's sources,
# and pkg install has built the package's modules.
for f in toolbox/*.m; do
  [ "$(basename "$f")" = velkor_build.m ] || cp "$f" "$pkg/inst/"
done
sed -i '/velkor_build/d' "$pkg/inst/Contents.m"
cp toolbox/PKG_DEL "$pkg/inst/"
cp toolbox/private/*.m "$pkg/inst/private/"
# The table of model sentences, for the check where no module is loaded.
cp model/model_sentences.def "$pkg/inst/private/"
cp models/velkor_x[0-9]*.mat models/shipped_models.txt "$pkg/inst/models/"
cp data/sample/honey-bee.png data/sample/LICENCE.txt "$pkg/inst/data/sample/"

# INDEX lists every public function and class of the package.
for f in "$pkg"/inst/*.m; do
  fn=$(basename "$f" .m)
  [ "$fn" = Contents ] && continue
  if ! grep -qx " $fn" package/INDEX; then
    echo "make_package.sh: package/INDEX does not list $fn" >&2
    exit 1
  fi
done

# The sources, and the headers they include as the compiler finds them
# (with OpenMP, so that every header of the parallel code is among them).
core=$(sed -e '/^#/d' -e '/^[[:space:]]*$/d' -e 's/[[:space:]].*//' core_sources.txt)
layer=$(sed -e '/^#/d' -e '/^[[:space:]]*$/d' -e 's/[[:space:]].*//' files_sources.txt)
sources="$core $layer host/mex_host.cpp $(ls gateways/*.cpp)"
cxx=$(mkoctfile -p CXX)
octinc=$(mkoctfile -p OCTINCLUDEDIR)
files=$(for s in $sources; do
          $cxx -std=c++17 -fopenmp -MM -I. -I"$octinc" $(pkg-config --cflags libpng libturbojpeg libjpeg libtiff-4 libwebp libwebpmux libwebpdemux 2>/dev/null) "$s" | sed -e 's/^[^:]*://' -e 's/\\$//' | tr ' ' '\n'
        done | grep -v '^/' | grep -v '^$' | sort -u)
for f in $files; do
  mkdir -p "$pkg/src/$(dirname "$f")"
  cp "$f" "$pkg/src/$f"
done
cp core_sources.txt files_sources.txt package/Makefile "$pkg/src/"

tar -C "$stage" --owner=0 --group=0 --sort=name -czf "$out/$name.tar.gz" "$name"
echo "$out/$name.tar.gz"
