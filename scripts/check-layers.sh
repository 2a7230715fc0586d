#!/usr/bin/env bash
# Checks that the library's folders and the client's folders each form one
# stack: a file may include headers of its own folder and of the folders
# below it, never of one above.
#   library: QUENBY_LIB_DIRS in libquenby/CMakeLists.txt, bottom first;
#   client:  QUENBY_CLIENT_DIRS in client/CMakeLists.txt, bottom first.
# Tests (*_test.cpp) and test helpers (testing/) may include anything; so
# may fuzzers, benchmarks and tools, which live outside both. The library's
# public header include/quenby.h (types and codes only) may be read by every
# folder.
# Each include is resolved to the file it names, as the compiler finds it,
# so relative ("../x509/...") and angle-bracket (<x509/...>) includes are
# held to the rule too; what resolves outside the stack's root (system and
# third-party headers, platform/, common/) is not this check's business.
#   scripts/check-layers.sh [LIBRARY_ROOT [CLIENT_ROOT]]
set -euo pipefail
cd "$(dirname "$0")/.."
LIB_ROOT=${1:-libquenby}
CLIENT_ROOT=${2:-client}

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

status=0

# check_stack NAME ROOT LIST_FILE VARIABLE: holds the folders of ROOT to the
# order VARIABLE gives in LIST_FILE, with INCLUDE_ROOTS as its include path.
check_stack() {
  local name=$1 list_file=$3 variable=$4 root
  normalize_path "$2"
  root=${NORMALIZED:-.}
  local -a layers
  read -r -a layers < <(sed -n "s/^set($variable \\(.*\\))\$/\\1/p" "$list_file")
  if [ "${#layers[@]}" -eq 0 ]; then
    echo "check-layers: $variable not found in $list_file" >&2
    exit 2
  fi
  local -A rank
  local i
  for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

  local dir own below file line text rest target found=0
  for dir in "${layers[@]}"; do
    [ -d "$root/$dir" ] || continue
    own=${rank[$dir]}
    below="${layers[*]:0:$own}"
    while IFS= read -r -d '' file; do
      while IFS=: read -r line text; do
        [[ $text =~ include[[:space:]]*(\"([^\"]+)\"|\<([^\>]+)\>) ]] || continue
        if [ -n "${BASH_REMATCH[2]}" ]; then
          resolve_include "$file" quote "${BASH_REMATCH[2]}"
        else
          resolve_include "$file" angle "${BASH_REMATCH[3]}"
        fi
        [[ $RESOLVED == "$root"/*/* ]] || continue
        rest=${RESOLVED#"$root"/}
        target=${rest%%/*}
        [ -n "${rank[$target]+set}" ] || continue  # include/quenby.h is open to all
        if [ "${rank[$target]}" -gt "$own" ]; then
          echo "$file:$line: ${text#"${text%%[![:space:]]*}"}"
          echo "  rule: $dir/ may include only $dir/ and the folders below it (${below:-none}); $target/ is above it"
          found=1
        fi
      done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$file" || true)
    done < <(find "$root/$dir" -path '*/testing' -prune -o -type f \
               \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) ! -name '*_test.cpp' -print0)
  done

  if [ "$found" -ne 0 ]; then
    echo "check-layers: upward includes found in $name (stack, bottom first: ${layers[*]})" >&2
    status=1
  else
    echo "check-layers: $name ok (${layers[*]})"
  fi
}

# The library's include path (libquenby/CMakeLists.txt, and the tree's top
# that platform/ adds).
normalize_path "$LIB_ROOT"
lib=${NORMALIZED:-.}
normalize_path "$lib/.."
INCLUDE_ROOTS=("$lib" "$lib/include" "${NORMALIZED:-.}")
check_stack library "$LIB_ROOT" libquenby/CMakeLists.txt QUENBY_LIB_DIRS

# The client's include path (client/CMakeLists.txt and the tree's top).
normalize_path "$CLIENT_ROOT"
client=${NORMALIZED:-.}
normalize_path "$client/.."
INCLUDE_ROOTS=("$client" "${NORMALIZED:-.}")
check_stack client "$CLIENT_ROOT" client/CMakeLists.txt QUENBY_CLIENT_DIRS
exit $status
