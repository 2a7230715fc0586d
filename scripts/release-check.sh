#!/usr/bin/env bash
# Compiles the release configuration that ./run.sh builds (RelWithDebInfo,
# optimised) with the tests and the benchmarks, warnings as errors, in a
# build folder of its own; nothing is run. GCC gives some warnings only when
# it optimises (-Wmaybe-uninitialized, -Wstringop-truncation, -Warray-bounds,
# -Wnonnull through inlining), so the sanitized build alone would miss them.
# ./run.sh itself builds without -Werror: a newer compiler's new warning
# cannot stop the demonstration. The compiler cache is used when installed.
#   scripts/release-check.sh [BUILD_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-release-check}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENBY_TESTS=ON -DQUENBY_BENCH=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${launcher[@]}" >/dev/null
if ! cmake --build "$BUILD" -j "${JOBS:-$(nproc)}"; then
  echo "release-check: the optimised build has warnings (errors above)" >&2
  exit 1
fi
echo "release-check: the optimised build compiles without warnings"
