#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# printing the inputs per second of libFuzzer's final line. A target below
# FUZZ_MIN_RATE (default 100) per second fails: its harness waits on sockets
# or timers instead of exploring. The bound is low enough for a loaded
# machine; it does not guard against small slow-downs.
#   scripts/run-fuzzers.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-10}
MIN_RATE=${FUZZ_MIN_RATE:-100}
BUILD=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUENBY_FUZZ=ON -DQUENBY_TESTS=OFF -DQUENBY_BENCH=OFF -DQUENBY_GUI=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target fuzzers
status=0
for target in "$BUILD"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$BUILD/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/${name#fuzz_}" ] && seeds+=("fuzz/seeds/${name#fuzz_}")
  if "$target" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=10 \
       "$corpus" "${seeds[@]}" >"$BUILD/$name.log" 2>&1; then
    # The final line: "#N  DONE  cov: ... exec/s: R rss: ...".
    rate=$(sed -n 's/^#[0-9]*[[:space:]]*DONE .* exec\/s: \([0-9]*\).*/\1/p' "$BUILD/$name.log" | tail -n 1)
    if [ -z "$rate" ]; then
      echo "fuzz: $name FAILED: no final line with its rate"; tail -20 "$BUILD/$name.log"; status=1
    elif [ "$rate" -lt "$MIN_RATE" ]; then
      echo "fuzz: $name FAILED: $rate inputs/s, below $MIN_RATE (does its harness wait instead of exploring?)"
      status=1
    else
      echo "fuzz: $name clean (${SECONDS_EACH}s, $rate inputs/s)"
    fi
  else
    echo "fuzz: $name FAILED"; tail -40 "$BUILD/$name.log"; status=1
  fi
done
exit $status
