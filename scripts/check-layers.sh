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
#   scripts/check-layers.sh [LIBRARY_ROOT [CLIENT_ROOT]]
set -euo pipefail
cd "$(dirname "$0")/.."
LIB_ROOT=${1:-libquenby}
CLIENT_ROOT=${2:-client}

status=0

# check_stack NAME ROOT LIST_FILE VARIABLE
check_stack() {
  local name=$1 root=$2 list_file=$3 variable=$4
  local -a layers
  read -r -a layers < <(sed -n "s/^set($variable \\(.*\\))\$/\\1/p" "$list_file")
  if [ "${#layers[@]}" -eq 0 ]; then
    echo "check-layers: $variable not found in $list_file" >&2
    exit 2
  fi
  local -A rank
  local i
  for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

  local dir own below file line text target found=0
  for dir in "${layers[@]}"; do
    [ -d "$root/$dir" ] || continue
    own=${rank[$dir]}
    below="${layers[*]:0:$own}"
    while IFS= read -r -d '' file; do
      # Only quoted includes name our folders; <net/if.h> and the like are the system's.
      while IFS=: read -r line text; do
        [[ $text =~ include[[:space:]]*\"([^\"/]+)/ ]] || continue
        target=${BASH_REMATCH[1]}
        [ -n "${rank[$target]+set}" ] || continue
        if [ "${rank[$target]}" -gt "$own" ]; then
          echo "$file:$line: ${text#"${text%%[![:space:]]*}"}"
          echo "  rule: $dir/ may include only $dir/ and the folders below it (${below:-none}); $target/ is above it"
          found=1
        fi
      done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "$file" || true)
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

check_stack library "$LIB_ROOT" libquenby/CMakeLists.txt QUENBY_LIB_DIRS
check_stack client "$CLIENT_ROOT" client/CMakeLists.txt QUENBY_CLIENT_DIRS
exit $status
