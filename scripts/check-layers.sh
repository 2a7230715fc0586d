#!/usr/bin/env bash
# Checks that the library's folders form one stack: a file may include
# headers of its own folder and of the folders below it, never of one above.
# The order is QUENBY_LIB_DIRS in libquenby/CMakeLists.txt, bottom first.
# Tests (*_test.cpp) and test helpers (testing/) may include anything; so
# may fuzzers and benchmarks, which live outside libquenby/. The public
# header include/quenby.h (types and codes only) may be read by every folder.
# Each include is resolved to the file it names, as the compiler finds it,
# so relative ("../x509/...") and angle-bracket (<x509/...>) includes are
# held to the rule too; what resolves outside the library (system and
# third-party headers, platform/) is not this check's business.
#   scripts/check-layers.sh [LIBRARY_ROOT]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=${1:-libquenby}

# normalize_path PATH: PATH with "." and "dir/.." parts taken out (no links
# followed), into NORMALIZED.
normalize_path() {
  local part
  local -a parts out=()
  IFS=/ read -r -a parts <<< "$1"
  for part in "${parts[@]}"; do
    case $part in
      '' | .) ;;
      ..) if [ "${#out[@]}" -gt 0 ] && [ "${out[-1]}" != .. ]; then unset 'out[-1]'; else out+=(..); fi ;;
      *) out+=("$part") ;;
    esac
  done
  NORMALIZED=$(IFS=/; printf '%s' "${out[*]}")
  [[ $1 == /* ]] && NORMALIZED=/$NORMALIZED
  return 0
}

# resolve_include FILE FORM NAME: the file that `#include "NAME"` (FORM
# quote) or `#include <NAME>` (FORM angle) in FILE names, looked up as the
# compiler does: a quoted include next to FILE first, then under
# INCLUDE_ROOTS in order; an angle-bracket include under INCLUDE_ROOTS only.
# Sets RESOLVED to the normalised path, or to "" when none of them has it.
resolve_include() {
  local file=$1 form=$2 name=$3 dir
  local -a dirs=()
  RESOLVED=""
  [ "$form" = quote ] && dirs+=("$(dirname "$file")")
  dirs+=("${INCLUDE_ROOTS[@]}")
  for dir in "${dirs[@]}"; do
    if [ -f "$dir/$name" ]; then
      normalize_path "$dir/$name"
      RESOLVED=$NORMALIZED
      return 0
    fi
  done
  return 0
}

read -r -a LAYERS < <(sed -n 's/^set(QUENBY_LIB_DIRS \(.*\))$/\1/p' libquenby/CMakeLists.txt)
if [ "${#LAYERS[@]}" -eq 0 ]; then
  echo "check-layers: QUENBY_LIB_DIRS not found in libquenby/CMakeLists.txt" >&2
  exit 2
fi
declare -A RANK
for i in "${!LAYERS[@]}"; do RANK[${LAYERS[$i]}]=$i; done

# The library's include path (libquenby/CMakeLists.txt, and the tree's top
# that platform/ adds).
normalize_path "$ROOT"
LIB=${NORMALIZED:-.}
normalize_path "$LIB/.."
INCLUDE_ROOTS=("$LIB" "$LIB/include" "${NORMALIZED:-.}")

status=0
for dir in "${LAYERS[@]}"; do
  [ -d "$ROOT/$dir" ] || continue
  own=${RANK[$dir]}
  below="${LAYERS[*]:0:$own}"
  while IFS= read -r -d '' file; do
    while IFS=: read -r line text; do
      [[ $text =~ include[[:space:]]*(\"([^\"]+)\"|\<([^\>]+)\>) ]] || continue
      if [ -n "${BASH_REMATCH[2]}" ]; then
        resolve_include "$file" quote "${BASH_REMATCH[2]}"
      else
        resolve_include "$file" angle "${BASH_REMATCH[3]}"
      fi
      [[ $RESOLVED == "$LIB"/*/* ]] || continue
      rest=${RESOLVED#"$LIB"/}
      target=${rest%%/*}
      [ -n "${RANK[$target]+set}" ] || continue  # include/quenby.h is open to all
      if [ "${RANK[$target]}" -gt "$own" ]; then
        echo "$file:$line: ${text#"${text%%[![:space:]]*}"}"
        echo "  rule: $dir/ may include only $dir/ and the folders below it (${below:-none}); $target/ is above it"
        status=1
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$file" || true)
  done < <(find "$ROOT/$dir" -path '*/testing' -prune -o -type f \
             \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) ! -name '*_test.cpp' -print0)
done

if [ "$status" -ne 0 ]; then
  echo "check-layers: upward includes found (stack, bottom first: ${LAYERS[*]})" >&2
else
  echo "check-layers: ok (${LAYERS[*]})"
fi
exit $status
