#!/usr/bin/env bash
# Compares the fingerprints of a build (velkor_fingerprint,
# tests/cpp/fingerprint.cpp: a hash of the output bits of each fixed job)
# with those of the reference build, the Linux build with OpenMP:
#
#   compare_fingerprints.sh <reference program> <one|several> <command...>
#
# <command...> runs the build's velkor_fingerprint (through Wine, say);
# "several" says that the build runs several threads, "one" that it has
# one thread only (no OpenMP). The reference gives one set of hashes on one
# thread and another on several threads, where the pass adds the tiles'
# terms in its own fixed order: the same set for 2, 4 and 15 threads,
# which is checked first. The build must give the one-thread set on one
# thread; asked for 4 threads, the several-thread set, or, with one thread
# only, the one-thread set again. Any difference fails.
set -euo pipefail
reference=${1:?usage: compare_fingerprints.sh <reference program> <one|several> <command...>}
team=${2:?usage: compare_fingerprints.sh <reference program> <one|several> <command...>}
shift 2
case $team in one | several) ;; *) echo "compare_fingerprints.sh: the team is \"one\" or \"several\", not \"$team\"" >&2; exit 2 ;; esac

fingerprints() { "$@" | tr -d '\r'; }
status=0
# label, expected, got
check() {
  if [ -n "$2" ] && [ "$2" = "$3" ]; then
    echo "same      $1"
  else
    echo "DIFFERENT $1"
    diff <(echo "$2") <(echo "$3") | sed 's/^/  /' || true
    status=1
  fi
}

one=$(fingerprints "$reference" 1)
several=$(fingerprints "$reference" 2)
for threads in 4 15; do
  got=$(fingerprints "$reference" $threads)
  check "reference on $threads threads, as on 2" "$several" "$got"
done

got=$(fingerprints "$@" 1)
check "one thread, as the reference's one thread" "$one" "$got"
got=$(fingerprints "$@" 4)
if [ "$team" = several ]; then
  check "4 threads, as the reference's several threads" "$several" "$got"
else
  check "4 threads asked for, one run: as the reference's one thread" "$one" "$got"
fi
echo "$got" | sed 's/^/  /'
exit $status
