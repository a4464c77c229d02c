#!/usr/bin/env bash
# The program's standard streams: an image through a pipe ("-" as input
# and as output) gives the bytes of the same job on named files, with
# nothing else on standard output; info --json is one JSON object with the
# fields it names; a write to a full standard output fails with a sentence.
#
#   streams.sh <velkor program>
set -euo pipefail
cli=${1:?usage: streams.sh <velkor program>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "streams.sh: $*" >&2
  exit 1
}

# A 10 x 12 RGB PNG of a pattern.
python3 - <<'PY'
import struct, zlib
w, h = 10, 12
rows = b"".join(b"\0" + bytes((x * 37 + y * 11) % 256 for x in range(w * 3)) for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open("small.png", "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY

"$cli" upscale small.png named.png --quiet
"$cli" upscale - from_stdin.png < small.png
cmp named.png from_stdin.png || fail "standard input gave other bytes than the named input"
"$cli" upscale small.png - --format png > to_stdout.png
cmp named.png to_stdout.png || fail "standard output holds other bytes than the named output"
cat small.png | "$cli" upscale - - --format png | cat > piped.png
cmp named.png piped.png || fail "a pipe gave other bytes than the named files"
# The progress and the summary go to standard error alone.
"$cli" upscale small.png - --format tif 2> /dev/null | "$cli" upscale - piped.tif --scale 1
"$cli" upscale named.png named.tif --scale 1
cmp named.tif piped.tif || fail "a TIFF through a pipe differs"

"$cli" info --json | python3 -c '
import json, sys
info = json.load(sys.stdin)
for key, kind in (("version", str), ("level", str), ("threads", int), ("memory_bytes", int),
                  ("model_folders", list), ("models", list)):
    assert isinstance(info[key], kind), key
assert info["threads"] >= 1 and info["memory_bytes"] > 0
default = [m for m in info["models"] if m["name"] == "default"][0]
assert [f["scale"] for f in default["files"]] == [2, 3, 4], default
assert all(f["stages"] >= 1 and f["file"].endswith(".mat") for f in default["files"]), default
' || fail "info --json is not the JSON object it should be"

for command in info "info --json" models; do
  # shellcheck disable=SC2086
  if "$cli" $command > /dev/full 2> err.txt; then fail "$command > /dev/full succeeded"; fi
  grep -q "standard output cannot be written: No space left on device." err.txt ||
    fail "$command > /dev/full: $(cat err.txt)"
done
echo "streams.sh: all passed"
