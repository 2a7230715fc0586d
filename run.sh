#!/usr/bin/env bash
# Installs what is missing, builds the application into build/app and runs
# the local demonstration.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENBY_TESTS=OFF >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}"
exec build/bin/demo "$PWD/build/app" "$@"
