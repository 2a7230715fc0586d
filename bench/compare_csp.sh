#!/usr/bin/env bash
# Times `openssl dgst` and `openssl enc` with the GOST engine against the
# provider's benchmark on the same data, and signatures per second of the
# provider against the engine (in the benchmark program, same curve).
#   bench/compare_csp.sh [BUILD_DIR] [MEGABYTES]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
MB=${2:-64}
BENCH="$BUILD/bench/bench_csp"
if [ ! -x "$BENCH" ]; then
  echo "compare_csp: $BENCH is missing; build with ./run.sh (or cmake --build $BUILD --target bench_csp)" >&2
  exit 1
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
DATA="$WORK/data.bin"
head -c "$((MB * 1048576))" /dev/urandom > "$DATA"
KEY=$(head -c 32 /dev/urandom | od -An -v -tx1 | tr -d ' \n')
IV=$(head -c 16 /dev/urandom | od -An -v -tx1 | tr -d ' \n')

rate() {  # MB/s of a command over the data
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s.%N)
  awk -v mb="$MB" -v s="$start" -v e="$end" 'BEGIN { printf "%.1f MB/s (%.3f s)\n", mb / (e - s), e - s }'
}

echo "== $MB MiB of random data"
printf 'openssl dgst -md_gost12_256 (engine gost): '
rate openssl dgst -engine gost -md_gost12_256 "$DATA"
printf 'openssl enc -kuznyechik-cfb (engine gost): '
rate openssl enc -engine gost -kuznyechik-cfb -K "$KEY" -iv "$IV" -in "$DATA" -out "$WORK/enc.bin"
echo "== provider (lib/softcsp.so code), same data; GOST engine signatures beside it"
BENCH_CSP_FILE="$DATA" "$BENCH" --benchmark_filter='File|Sign|Verify' --benchmark_min_time=1 \
  --benchmark_out="$WORK/bench.csv" --benchmark_out_format=csv
# items per second of a row
per_second() { awk -F, -v n="\"$1\"" '$1 == n { printf "%.0f", $7 }' "$WORK/bench.csv"; }
for what in Sign Verify; do
  own=$(per_second "BM_$what") engine=$(per_second "BM_Engine$what")
  if [ -n "$own" ] && [ -n "$engine" ] && [ "$engine" != 0 ]; then
    awk -v w="$what" -v o="$own" -v e="$engine" 'BEGIN { printf "%s: provider %d/s, engine %d/s, ratio %.2f\n", w, o, e, o / e }'
  else
    echo "$what: no figure for the provider or the engine" >&2
  fi
done
