#!/bin/sh
# Fetch the photographs listed in data/photographs.tsv from Debian packages,
# without installing the packages: each .deb is downloaded with
# "apt-get download" and unpacked with "dpkg -x" under data/cache/pkgs, and
# its copyright file is kept under data/cache/licences, with the few files
# that state the licence of single images (palapeli's .desktop files,
# scikit-learn's images/README.txt, LXQt's wallpapers/License). Then Octave
# writes the prepared photographs to data/cache/photos/{train,val}/NAME.png
# (see data/prepare_photographs.m). Safe to run again: packages already
# unpacked are not fetched again.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cache="$here/cache"
mkdir -p "$cache/debs" "$cache/pkgs" "$cache/licences"

packages=$(grep -v '^#' "$here/photographs.tsv" | cut -f2 | sort -u)
need=""
for p in $packages; do
    [ -d "$cache/pkgs/$p" ] || need="$need $p"
done
if [ -n "$need" ]; then
    if ! apt-cache show $need >/dev/null 2>&1; then
        apt-get update
    fi
    # apt's unprivileged downloader cannot write everywhere; fetch in /tmp.
    tmp=$(mktemp -d)
    (cd "$tmp" && apt-get download $need)
    for p in $need; do
        deb=$(ls "$tmp"/"${p}"_*.deb)
        dpkg -x "$deb" "$cache/pkgs/$p"
        mv "$deb" "$cache/debs/"
    done
    rmdir "$tmp" 2>/dev/null || rm -rf "$tmp"
fi
for p in $packages; do
    cp "$cache/pkgs/$p/usr/share/doc/$p/copyright" "$cache/licences/$p.copyright"
done
cp "$cache/pkgs/palapeli-data/usr/share/palapeli/collection/"*.desktop "$cache/licences/"
cp "$cache/pkgs/python3-sklearn/usr/lib/python3/dist-packages/sklearn/datasets/images/README.txt" \
   "$cache/licences/python3-sklearn-images-README.txt"
cp "$cache/pkgs/lxqt-themes/usr/share/lxqt/wallpapers/License" \
   "$cache/licences/lxqt-themes-wallpapers-License.txt"

cd "$here"
octave-cli --no-gui --norc --no-history --quiet prepare_photographs.m
