#!/usr/bin/env bash
# The provider's GOST primitives against their alternatives, paired in one
# run on random data: Streebog-256 and Kuznyechik-CFB against OpenSSL's GOST
# provider module (the provider's digest is nettle's, so nettle is the
# provider's row), signing and checking against the provider's earlier code,
# nettle's own GOST DSA entry points and OpenSSL's GOST engine. The
# benchmarks alternate in random order over several repetitions; medians are
# shown with the ratio of the provider to each alternative (above 1: the
# provider is faster). Then `openssl dgst`/`openssl enc` with the engine as
# whole commands beside the provider's file benchmark.
#   bench/compare_csp.sh [BUILD_DIR] [REPETITIONS] [MEGABYTES]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
REPS=${2:-10}
MB=${3:-64}
PRIM="$BUILD/bench/bench_gost_primitives"
BENCH="$BUILD/bench/bench_csp"
for b in "$PRIM" "$BENCH"; do
  if [ ! -x "$b" ]; then
    echo "compare_csp: $b is missing; build with ./run.sh (or cmake --build $BUILD --target $(basename "$b"))" >&2
    exit 1
  fi
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

echo "== primitives, $REPS repetitions interleaved; $(uptime | sed 's/.*load/load/')"
"$PRIM" --benchmark_repetitions="$REPS" --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2 \
  --benchmark_format=json --benchmark_out="$WORK/prim.json" --benchmark_out_format=json > /dev/null
echo "   (load after: $(uptime | sed 's/.*load average: //'))"
python3 - "$WORK/prim.json" <<'PY'
import json, statistics, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") != "iteration" or b.get("error_occurred"):
        continue
    rate = b.get("bytes_per_second") or b.get("items_per_second")
    runs.setdefault(b["run_name"], []).append((rate, "MB/s" if "bytes_per_second" in b else "/s"))
med = {n: (statistics.median(r for r, _ in v), v[0][1]) for n, v in runs.items()}
def show(name):
    rate, unit = med[name]
    return f"{rate / 1e6:8.1f} MB/s" if unit == "MB/s" else f"{rate:8.0f} /s  "
groups = {}
for name in med:
    base, _, arg = name.partition("/")
    what, _, who = base.removeprefix("BM_").partition("_")
    groups.setdefault((what, arg), {})[who] = name
for (what, arg), members in sorted(groups.items(), key=lambda g: (g[0][0], int(g[0][1] or 0))):
    own = members.get("Provider")
    print(f"{what}{' ' + arg + ' B' if arg else ''}:")
    for who, name in sorted(members.items(), key=lambda m: m[0] != "Provider"):
        ratio = ""
        if own and who != "Provider" and med[name][0]:
            ratio = f"   provider/{who} = {med[own][0] / med[name][0]:.2f}"
        print(f"  {who:18s} {show(name)}{ratio}")
PY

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
echo "== $MB MiB of random data, whole commands; $(uptime | sed 's/.*load/load/')"
for round in 1 2; do
  printf 'openssl dgst -md_gost12_256 (engine gost): '
  rate openssl dgst -engine gost -md_gost12_256 "$DATA"
  printf 'openssl enc -kuznyechik-cfb (engine gost): '
  rate openssl enc -engine gost -kuznyechik-cfb -K "$KEY" -iv "$IV" -in "$DATA" -out "$WORK/enc.bin"
  BENCH_CSP_FILE="$DATA" "$BENCH" --benchmark_filter='File' --benchmark_min_time=1 | grep -E '^BM_' || true
done
