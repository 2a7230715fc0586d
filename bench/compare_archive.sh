#!/usr/bin/env bash
# Packs and extracts one file with the archive writer and reader, and again
# enveloped and signed through the CArch exports with the test PKI's
# containers, beside `bzip2 -9` and `bzip2 -d` and beside `lbzip2 -9` and
# `lbzip2 -d` on all cores, on the same bytes, and prints the ratios.
#   bench/compare_archive.sh [BUILD_DIR] [MEGABYTES]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
MB=${2:-64}
BENCH="$BUILD/bench/bench_archive"
if [ ! -x "$BENCH" ]; then
  echo "compare_archive: $BENCH is missing; build with ./run.sh (or cmake --build $BUILD --target bench_archive)" >&2
  exit 1
fi
command -v bzip2 >/dev/null || { echo "compare_archive: bzip2 is missing" >&2; exit 1; }
command -v lbzip2 >/dev/null || { echo "compare_archive: lbzip2 is missing (scripts/install-deps.sh)" >&2; exit 1; }
CORES=$(nproc)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
DATA="$WORK/data.bin"
# Three quarters text (Base64 lines), one quarter random bytes.
# (head ends base64 early on purpose.)
{ head -c "$((MB * 1048576 * 3 / 4 * 3 / 4 + 4096))" /dev/urandom | base64 -w 76 | head -c "$((MB * 1048576 * 3 / 4))" || true
  head -c "$((MB * 1048576 - MB * 1048576 * 3 / 4))" /dev/urandom; } > "$DATA"

seconds() {  # wall time of a command
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

echo "== $MB MiB (3/4 text, 1/4 random)"
T_BZ_C=$(seconds sh -c "bzip2 -9 -c '$DATA' > '$WORK/data.bz2'")
T_BZ_D=$(seconds sh -c "bzip2 -d -c '$WORK/data.bz2' > '$WORK/data.out'")
SIZE_BZ=$(stat -c %s "$WORK/data.bz2")
echo "bzip2 -9: ${T_BZ_C} s, ${SIZE_BZ} bytes; bzip2 -d: ${T_BZ_D} s"
T_LB_C=$(seconds sh -c "lbzip2 -9 -n $CORES -c '$DATA' > '$WORK/data.lbz2'")
T_LB_D=$(seconds sh -c "lbzip2 -d -n $CORES -c '$WORK/data.lbz2' > '$WORK/data.out'")
SIZE_LB=$(stat -c %s "$WORK/data.lbz2")
echo "lbzip2 -9 -n $CORES: ${T_LB_C} s, ${SIZE_LB} bytes; lbzip2 -d: ${T_LB_D} s"

BENCH_ARCHIVE_FILE="$DATA" BENCH_ARCHIVE_OUT="$WORK/data.cms" \
  "$BENCH" --benchmark_format=csv --benchmark_min_time=0.1 2>/dev/null > "$WORK/bench.csv"
# real_time of a row, in seconds (the benchmarks report milliseconds).
bench_seconds() {
  awk -F, -v n="\"$1/real_time\"" '$1 == n { printf "%.3f", $3 / 1000 }' "$WORK/bench.csv"
}
T_PACK=$(bench_seconds BM_ArchivePack)
T_EXTRACT=$(bench_seconds BM_ArchiveExtract)
SIZE_CMS=$(stat -c %s "$WORK/data.cms")
# The process's peak resident memory after packing and extracting, in MiB.
PEAK=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i ~ /peak_rss_mib/) col = i }
  $1 == "\"BM_ArchiveExtract/real_time\"" && col { printf "%.0f", $col }' "$WORK/bench.csv")
echo "archive pack: ${T_PACK} s, ${SIZE_CMS} bytes; archive extract: ${T_EXTRACT} s; threads ${PELMORA_ARCHIVE_THREADS:-$CORES}, peak memory ${PEAK} MiB"
awk -v p="$T_PACK" -v c="$T_BZ_C" -v x="$T_EXTRACT" -v d="$T_BZ_D" -v a="$SIZE_CMS" -v b="$SIZE_BZ" 'BEGIN {
  printf "ratios (archive / bzip2): pack time %.2f, extract time %.2f, size %.4f\n", p / c, x / d, a / b }'
awk -v p="$T_PACK" -v c="$T_LB_C" -v x="$T_EXTRACT" -v d="$T_LB_D" -v a="$SIZE_CMS" -v b="$SIZE_LB" 'BEGIN {
  printf "ratios (archive / lbzip2): pack time %.2f, extract time %.2f, size %.4f\n", p / c, x / d, a / b }'

CRYPTO="$BUILD/bench/bench_archive_crypto"
if [ ! -x "$CRYPTO" ] || [ ! -x "$BUILD/bin/test-pki" ]; then
  echo "compare_archive: $CRYPTO or $BUILD/bin/test-pki is missing; enveloped and signed run skipped" >&2
  exit 0
fi
"$BUILD/bin/test-pki" "$WORK/pki" > "$WORK/pki.log" 2>&1 || { cat "$WORK/pki.log" >&2; exit 1; }
mkdir -p "$WORK/user"
PELMORA_APP_DIR="$(cd "$BUILD/app" && pwd)" \
PELMORA_MACHINE_REGISTRY_ROOT="$(cd "$BUILD/app/registry/machine" && pwd)" \
PELMORA_REGISTRY_ROOT="$WORK/user" PELMORA_CSP_ROOT="$WORK/pki/containers" \
BENCH_ARCHIVE_FILE="$DATA" BENCH_ARCHIVE_PKI="$WORK/pki" BENCH_ARCHIVE_OUT="$WORK/crypto.cms" \
  "$CRYPTO" --benchmark_format=csv --benchmark_min_time=0.1 2>/dev/null > "$WORK/bench.csv"
T_PACK=$(bench_seconds BM_CryptoArchivePack)
T_EXTRACT=$(bench_seconds BM_CryptoArchiveExtract)
if [ -z "$T_PACK" ] || [ -z "$T_EXTRACT" ] || [ ! -f "$WORK/crypto.cms" ]; then
  echo "compare_archive: the enveloped and signed run failed:" >&2
  cat "$WORK/bench.csv" >&2
  exit 1
fi
SIZE_CMS=$(stat -c %s "$WORK/crypto.cms")
echo "enveloped+signed pack: ${T_PACK} s, ${SIZE_CMS} bytes; open+extract+verify: ${T_EXTRACT} s"
awk -v p="$T_PACK" -v c="$T_BZ_C" -v x="$T_EXTRACT" -v d="$T_BZ_D" -v a="$SIZE_CMS" -v b="$SIZE_BZ" 'BEGIN {
  printf "ratios (enveloped+signed / bzip2): pack time %.2f, extract time %.2f, size %.4f\n", p / c, x / d, a / b }'
awk -v p="$T_PACK" -v c="$T_LB_C" -v x="$T_EXTRACT" -v d="$T_LB_D" -v a="$SIZE_CMS" -v b="$SIZE_LB" 'BEGIN {
  printf "ratios (enveloped+signed / lbzip2): pack time %.2f, extract time %.2f, size %.4f\n", p / c, x / d, a / b }'
