#!/usr/bin/env bash
# Checks that the library's folders form one stack: a file may include
# headers of its own folder and of the folders below it, never of one above.
# The order is QUENBY_LIB_DIRS in libquenby/CMakeLists.txt, bottom first.
# Tests (*_test.cpp) and test helpers (testing/) may include anything; so
# may fuzzers and benchmarks, which live outside libquenby/. The public
# header include/quenby.h (types and codes only) may be read by every folder.
#   scripts/check-layers.sh [LIBRARY_ROOT]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=${1:-libquenby}

read -r -a LAYERS < <(sed -n 's/^set(QUENBY_LIB_DIRS \(.*\))$/\1/p' libquenby/CMakeLists.txt)
if [ "${#LAYERS[@]}" -eq 0 ]; then
  echo "check-layers: QUENBY_LIB_DIRS not found in libquenby/CMakeLists.txt" >&2
  exit 2
fi
declare -A RANK
for i in "${!LAYERS[@]}"; do RANK[${LAYERS[$i]}]=$i; done

status=0
for dir in "${LAYERS[@]}"; do
  [ -d "$ROOT/$dir" ] || continue
  own=${RANK[$dir]}
  below="${LAYERS[*]:0:$own}"
  while IFS= read -r -d '' file; do
    # Only quoted includes name our folders; <net/if.h> and the like are the system's.
    while IFS=: read -r line text; do
      [[ $text =~ include[[:space:]]*\"([^\"/]+)/ ]] || continue
      target=${BASH_REMATCH[1]}
      [ -n "${RANK[$target]+set}" ] || continue
      if [ "${RANK[$target]}" -gt "$own" ]; then
        echo "$file:$line: ${text#"${text%%[![:space:]]*}"}"
        echo "  rule: $dir/ may include only $dir/ and the folders below it (${below:-none}); $target/ is above it"
        status=1
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "$file" || true)
  done < <(find "$ROOT/$dir" -path '*/testing' -prune -o -type f \
             \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) ! -name '*_test.cpp' -print0)
done

if [ "$status" -ne 0 ]; then
  echo "check-layers: upward includes found (stack, bottom first: ${LAYERS[*]})" >&2
else
  echo "check-layers: ok (${LAYERS[*]})"
fi
exit $status
