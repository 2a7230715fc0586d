#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   scripts/run-fuzzers.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-10}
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
    echo "fuzz: $name clean (${SECONDS_EACH}s)"
  else
    echo "fuzz: $name FAILED"; tail -40 "$BUILD/$name.log"; status=1
  fi
done
exit $status
