#!/usr/bin/env bash
# The scripted road as a test: the build's shared test PKI (made once,
# under the same lock the peer tests use), a fresh demonstration network in
# a temporary folder, main-road in it. The folder is kept when the road
# fails, for its logs.
#   e2e.sh BUILD_DIR SCREENSHOT_DIR
set -euo pipefail
build=$1
shots=$2
pki_base="$build/testdata"
pki="$pki_base/tscsp-pki"
mkdir -p "$pki_base"
(
  flock 9
  if [ ! -f "$pki/.complete" ] || [ "$pki/.complete" -ot "$build/bin/test-pki" ] ||
     [ "$pki/.complete" -ot "$build/bin/csp-tool" ]; then
    rm -rf "$pki"
    CSP_TOOL="$build/bin/csp-tool" timeout 600 "$build/bin/test-pki" "$pki" > "$pki_base/tscsp-pki.log" 2>&1
    touch "$pki/.complete"
  fi
) 9> "$pki_base/tscsp-pki.lock"

base=$(mktemp -d "${TMPDIR:-/tmp}/main-road.XXXXXX")
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
status=0
"$build/bin/demo-net" run "$base/net" --pki "$pki" --max-run 600 -- \
  timeout -k 10 540 "$build/bin/main-road" --screenshots "$shots" || status=$?
if [ "$status" -eq 0 ]; then
  rm -rf "$base"
else
  echo "e2e: the network folder is kept in $base"
  for f in "$base"/net/logs/*; do [ -f "$f" ] && { echo "== $f"; tail -n 40 "$f"; }; done
fi
exit "$status"
