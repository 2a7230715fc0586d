#!/usr/bin/env bash
# Packs and unpacks one tree of random data with bin/datpack in each
# profile beside `tar -cf` and `tar -xf` on the same tree, and prints
# files/s, MiB/s and peak memory of each (wall time and peak resident size
# from /usr/bin/time -v). The tree: FILES files of 1-64 KiB in FOLDERS
# folders plus three 200 MiB files (BIG=0 leaves those out).
#   bench/compare_datpack.sh [BUILD_DIR] [FILES] [FOLDERS]
# WORK_DIR names where the tree and the containers go (default a temporary
# folder under /tmp; about four times the tree's size is needed).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
FILES=${2:-50000}
FOLDERS=${3:-5000}
BIG=${BIG:-3}
TOOL="$BUILD/bin/datpack"
if [ ! -x "$TOOL" ]; then
  echo "compare_datpack: $TOOL is missing; build with ./run.sh (or cmake --build $BUILD --target datpack)" >&2
  exit 1
fi
[ -x /usr/bin/time ] || { echo "compare_datpack: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "compare_datpack: python3 is missing" >&2; exit 1; }
TOOL=$(cd "$(dirname "$TOOL")" && pwd)/datpack
WORK=$(mktemp -d "${WORK_DIR:-/tmp}/compare-datpack.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

echo "== $FILES files of 1-64 KiB in $FOLDERS folders and $BIG files of 200 MiB, random bytes"
python3 - "$WORK/src" "$FILES" "$FOLDERS" "$BIG" <<'EOF'
import os, random, sys
root, files, folders, big = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(1)
pool = os.urandom(64 << 20)  # slices of one random pool: incompressible, quick to write
for i in range(folders):
    os.makedirs(os.path.join(root, "d%02d" % (i % 50), "f%05d" % i), exist_ok=True)
for i in range(files):
    size = rng.randint(1024, 64 << 10)
    at = rng.randrange(0, len(pool) - size)
    folder = os.path.join(root, "d%02d" % (i % folders % 50), "f%05d" % (i % folders))
    with open(os.path.join(folder, "file%06d.bin" % i), "wb") as f:
        f.write(pool[at:at + size])
for i in range(big):
    with open(os.path.join(root, "big%d.bin" % i), "wb") as f:
        for _ in range(200 // 64):
            f.write(pool)
        f.write(pool[: (200 % 64) << 20])
EOF
printf 'x' > "$WORK/db.qdb"
TOTAL_FILES=$((FILES + BIG))
TREE_BYTES=$(du -sb --apparent-size "$WORK/src" | cut -f1)
sync

# Runs a command under /usr/bin/time -v; prints "seconds peak_kib".
measure() {
  local log="$WORK/time.log"
  /usr/bin/time -v "$@" > /dev/null 2> "$log" || { echo "compare_datpack: failed: $*" >&2; tail -20 "$log" >&2; exit 1; }
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
              /Maximum resident set size/ { rss = $2 }
              END { printf "%.3f %d\n", s, rss }' "$log"
}
report() {  # name seconds peak_kib
  awk -v n="$1" -v s="$2" -v k="$3" -v f="$TOTAL_FILES" -v b="$TREE_BYTES" 'BEGIN {
    printf "%-26s %8.2f s %10.0f files/s %8.1f MiB/s  peak %6.1f MiB\n", n, s, f / s, b / 1048576 / s, k / 1024 }'
}
run() {  # name command...
  local name=$1
  shift
  # Each step starts with the previous one's writes on disk, so none pays
  # for another's write-back.
  sync
  read -r secs peak < <(measure "$@")
  report "$name" "$secs" "$peak"
}

run "tar -cf" tar -cf "$WORK/tree.tar" -C "$WORK/src" .
rm -rf "$WORK/out" && mkdir -p "$WORK/out"
run "tar -xf" tar -xf "$WORK/tree.tar" -C "$WORK/out"
rm -rf "$WORK/out" "$WORK/tree.tar"

run "datpack pack (client)" "$TOOL" pack "$WORK/settings.dat" "$WORK/src" '\data\'
run "datpack unpack (client)" "$TOOL" unpack "$WORK/settings.dat" "$WORK/out"
cmp -s "$WORK/src/big0.bin" "$WORK/out/data/big0.bin" || { echo "compare_datpack: unpacked data differ" >&2; exit 1; }
rm -rf "$WORK/out" "$WORK"/settings.*

mkdir -p "$WORK/staging"
run "datpack pack (archive)" "$TOOL" pack --profile archive --staging "$WORK/staging" --database "$WORK/db.qdb" \
  "$WORK/arch_01.dat" "$WORK/src" '\data\logs\'
run "datpack unpack (archive)" "$TOOL" unpack --profile archive "$WORK/arch_01.dat" "$WORK/out"
cmp -s "$WORK/src/big0.bin" "$WORK/out/data/logs/big0.bin" || { echo "compare_datpack: unpacked data differ" >&2; exit 1; }
