#!/usr/bin/env bash
# Installs what is missing, builds the application into build/app and runs
# the local demonstration network (tools/demo-net: the test PKI, the store
# server and the directory on 127.0.0.1).
#
# With a display ($DISPLAY or $WAYLAND_DISPLAY) the client Pelmora5 starts
# as alice, while bob's exchange engine (exchange-peer) receives every few
# seconds in the background, so alice sees her messages confirmed, and
# alice's archive manager PelmoraArchiver starts beside her client (in the
# tray where there is one, else as a window); when Pelmora5 ends, every
# process is stopped. Without a display the scripted
# road runs (main-road): alice sends bob a message with two attachments,
# bob receives it, alice sees it delivered; the exit status is the road's.
#
#   ./run.sh                 as above
#   ./run.sh --road          the scripted road, also with a display
#   ./run.sh --library-demo  the library's command-line demonstration
#
# RUN_MAX_SECONDS bounds the network and bob's engine (default 3600).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENBY_TESTS=OFF >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}"

mode=auto
case "${1:-}" in
  --library-demo) shift; exec build/bin/demo "$PWD/build/app" "$@" ;;
  --road) mode=road ;;
  "") ;;
  *) echo "usage: $0 [--road | --library-demo]" >&2; exit 2 ;;
esac
if [ "$mode" = auto ]; then
  if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then mode=window; else mode=road; fi
fi

max_run=${RUN_MAX_SECONDS:-3600}
base="$PWD/build/demo-net-run"
shots="$PWD/build/screenshots"

if [ "$mode" = road ]; then
  if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: the scripted road on the display (screenshots in $shots)"
  else
    echo "run.sh: no display: the scripted road (screenshots in $shots)"
    export QT_QPA_PLATFORM=offscreen
  fi
  exec build/bin/demo-net run "$base" --max-run 900 -- \
    timeout -k 10 840 build/bin/main-road --screenshots "$shots"
fi

# With a display: the network, bob in the background, alice in front.
bob_pid=""
alice_pid=""
arch_pid=""
# TERM to one process (the `timeout` that bounds it and hands TERM on),
# KILL after 10 s.
stop_pid() {
  local pid=$1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
stop_all() {
  local status=$?
  trap - EXIT INT TERM
  stop_pid "$alice_pid"
  stop_pid "$arch_pid"
  stop_pid "$bob_pid"
  build/bin/demo-net down "$base" || true
  exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

build/bin/demo-net up "$base" --max-run "$max_run"
build/bin/demo-net with "$base" bob -- \
  timeout -k 5 "$max_run" build/bin/exchange-peer --every 5 --for "$max_run" > "$base/logs/exchange-peer.log" 2>&1 &
bob_pid=$!
echo "run.sh: bob's exchange engine runs (PID $bob_pid, log $base/logs/exchange-peer.log)"
echo "run.sh: Pelmora5 starts as alice; send bob (\"Борис Петров\") a message, he answers within seconds"
# In the background and waited for, so a signal to this script is handled
# at once and reaches Pelmora5 by its PID.
build/bin/demo-net with "$base" alice -- timeout -k 10 "$max_run" build/app/Pelmora5 &
alice_pid=$!
echo "run.sh: Pelmora5 runs as alice (PID $alice_pid); closing it stops everything"
sleep 2
build/bin/demo-net with "$base" alice -- \
  timeout -k 10 "$max_run" build/app/PelmoraArchive/PelmoraArchiver > "$base/logs/archiver.log" 2>&1 &
arch_pid=$!
echo "run.sh: alice's archive manager runs (PID $arch_pid): its tray icon or window archives her messages"
status=0
wait "$alice_pid" || status=$?
alice_pid=""
exit "$status"
