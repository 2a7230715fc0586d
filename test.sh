#!/usr/bin/env bash
# Installs what is missing, builds everything (the benchmarks too, so that
# they keep compiling) with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test and the ThreadSanitizer tests; then compiles the
# release configuration with warnings as errors (scripts/release-check.sh:
# some warnings appear only when the compiler optimises) and runs each fuzz
# target briefly when clang is present. The library's include stack is
# checked first.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/check-layers.sh

BUILD=${QUENBY_TEST_BUILD:-build-test}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUENBY_SANITIZE=ON -DQUENBY_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"

# Peer tests fail, not skip, when their program is missing: the install
# step above must have provided it.
export QUENBY_REQUIRE_PEERS=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 900

./scripts/run-tsan.sh

# After the tests, so that a failing test still shows first.
JOBS=$JOBS ./scripts/release-check.sh

if command -v clang++ >/dev/null && [ -d fuzz ] && ls fuzz/*.cpp >/dev/null 2>&1; then
  ./scripts/run-fuzzers.sh "${FUZZ_SECONDS:-10}"
fi
