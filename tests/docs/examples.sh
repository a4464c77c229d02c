#!/usr/bin/env bash
# Runs the examples of README.md that a newcomer types first: every fenced
# block that follows a line "<!-- example: octave -->" or
# "<!-- example: sh -->". Each block runs in a new temporary folder that
# looks like the repository root after "make build": links to the source
# tree's toolbox/, models/ and data/, and build/ holding this build's MEX
# folder (build/mex) and program (build/velkor).
#
# Usage: examples.sh SOURCE_ROOT OCTAVE_CLI MEX_DIR VELKOR_PROGRAM
set -euo pipefail

if [ $# -ne 4 ]; then
    echo "usage: $0 SOURCE_ROOT OCTAVE_CLI MEX_DIR VELKOR_PROGRAM" >&2
    exit 2
fi
root=$1 octave=$2 mex=$3 program=$4
readme="$root/README.md"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each block to its own file, named by its order and kind: 01.octave, 02.sh.
awk -v dir="$work/blocks" '
    BEGIN { system("mkdir -p \"" dir "\"") }
    /^<!-- example: (octave|sh) -->$/ { kind = $3; want = 1; next }
    want && /^```/ { n++; file = sprintf("%s/%02d.%s", dir, n, kind); inside = 1; want = 0; next }
    want { printf("README.md:%d: a marked example must be followed by a fenced block\n", NR) > "/dev/stderr"; bad = 1; want = 0 }
    inside && /^```/ { inside = 0; close(file); next }
    inside { print > file }
    END { if (bad || inside) exit 1 }
' "$readme"

blocks=("$work"/blocks/*)
octaves=$(find "$work/blocks" -name '*.octave' | wc -l)
shells=$(find "$work/blocks" -name '*.sh' | wc -l)
if [ "$octaves" -eq 0 ] || [ "$shells" -eq 0 ]; then
    echo "README.md: expected marked examples for the toolbox and for the program, found $octaves and $shells" >&2
    exit 1
fi

failed=0
for block in "${blocks[@]}"; do
    name=$(basename "$block")
    here="$work/run-$name"
    mkdir -p "$here/build"
    ln -s "$root/toolbox" "$root/models" "$root/data" "$here/"
    ln -s "$(cd "$mex" && pwd)" "$here/build/mex"
    ln -s "$(cd "$(dirname "$program")" && pwd)/$(basename "$program")" "$here/build/velkor"
    start=$(date +%s.%N)
    case "$name" in
        *.octave)
            cp "$block" "$here/example_block.m"
            run=(env VELKOR_MEX_DIR="$here/build/mex" "$octave" --no-gui --norc --no-history --quiet example_block.m) ;;
        *.sh)
            run=(bash -euo pipefail "$block") ;;
    esac
    if (cd "$here" && "${run[@]}") >"$work/$name.log" 2>&1; then
        awk -v n="$name" -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf("README example %s: ok (%.1f s)\n", n, b - a) }'
    else
        echo "README example $name failed:"
        sed 's/^/    | /' "$block"
        sed 's/^/    > /' "$work/$name.log"
        failed=1
    fi
done
exit $failed
