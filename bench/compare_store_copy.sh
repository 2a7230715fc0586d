#!/usr/bin/env bash
# Copies one packed message of MEGABYTES MiB through bin/teststore on
# 127.0.0.1 (alice sends, bob receives and checks it) beside a plain socket
# copy of the same bytes, and prints the ratios.
#   bench/compare_store_copy.sh [BUILD_DIR] [MEGABYTES]
# PERF, when set, prefixes the benchmark program (PERF="perf record -g --");
# BENCH_LOG names a file for its own output (default: none).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
MB=${2:-100}
BENCH="$BUILD/bench/bench_store_copy"
for f in "$BENCH" "$BUILD/bin/test-pki" "$BUILD/bin/teststore"; do
  if [ ! -x "$f" ]; then
    echo "compare_store_copy: $f is missing; build with ./run.sh" >&2
    exit 1
  fi
done
WORK=$(mktemp -d)
SERVER=
cleanup() {
  if [ -n "$SERVER" ]; then kill "$SERVER" 2>/dev/null || true; wait "$SERVER" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

"$BUILD/bin/test-pki" "$WORK/pki" > "$WORK/pki.log" 2>&1 || { cat "$WORK/pki.log" >&2; exit 1; }
PARTY=$(awk '$4 == "exchange" { print $3 }' "$WORK/pki/index.txt" | grep -m1 -xE 'store|directory|bob' || true)
[ -n "$PARTY" ] || { echo "compare_store_copy: the test PKI holds no party for the server" >&2; exit 1; }
mkdir -p "$WORK/user" "$WORK/store-root"
export PELMORA_APP_DIR="$(cd "$BUILD/app" && pwd)"
export PELMORA_MACHINE_REGISTRY_ROOT="$(cd "$BUILD/app/registry/machine" && pwd)"
export PELMORA_REGISTRY_ROOT="$WORK/user" PELMORA_CSP_ROOT="$WORK/pki/containers"

"$BUILD/bin/teststore" --root "$WORK/store-root" --address 127.0.0.1 --port-file "$WORK/port" \
  --certs "$WORK/pki" --container "$PARTY" --idle 600 --max-run 3600 > "$WORK/teststore.log" 2>&1 &
SERVER=$!
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
[ -s "$WORK/port" ] || { echo "compare_store_copy: teststore did not start:" >&2; cat "$WORK/teststore.log" >&2; exit 1; }

echo "== a $MB MiB message through the test store server on 127.0.0.1"
BENCH_STORE_PKI="$WORK/pki" BENCH_STORE_PORT="$(cat "$WORK/port")" BENCH_STORE_MB="$MB" \
  ${PERF:-} "$BENCH" --benchmark_format=csv --benchmark_min_time=${BENCH_MIN_TIME:-0.5} ${BENCH_FILTER:+--benchmark_filter=$BENCH_FILTER} 2>"${BENCH_LOG:-/dev/null}" > "$WORK/bench.csv"
# real_time of a row, in seconds (the benchmarks report milliseconds).
bench_seconds() {
  awk -F, -v n="\"$1/" 'index($1, n) == 1 { printf "%.3f", $3 / 1000 }' "$WORK/bench.csv"
}
T_PLAIN=$(bench_seconds BM_PlainSocketCopy)
T_SEND=$(bench_seconds BM_StoreSend)
T_RECEIVE=$(bench_seconds BM_StoreReceive)
if [ -z "$T_PLAIN" ] || [ -z "$T_SEND" ] || [ -z "$T_RECEIVE" ]; then
  echo "compare_store_copy: a run failed:" >&2
  cat "$WORK/bench.csv" >&2
  exit 1
fi
echo "plain socket copy: ${T_PLAIN} s; alice sends: ${T_SEND} s; bob receives and checks: ${T_RECEIVE} s"
awk -v p="$T_PLAIN" -v s="$T_SEND" -v r="$T_RECEIVE" 'BEGIN {
  printf "ratios (store / plain socket copy): send %.2f, receive %.2f\n", s / p, r / p }'
