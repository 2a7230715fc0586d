#!/usr/bin/env bash
# Start of the client on a database of 100,000 messages (300,000 recipients,
# 50,000 confirmations, 20 folders): time from the process start to the log
# line "Готово к работе", and the peak resident memory at that moment.
# Usage: bench/client_start.sh [BUILD_DIR] [RUNS]
# BUILD_DIR holds app/Pelmora5 and app/lib (a Release build is meant).
set -euo pipefail

BUILD=$(realpath "${1:-build}")
RUNS=${2:-5}
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed" >&2; exit 1; }
[ -x "$BUILD/app/Pelmora5" ] || { echo "no $BUILD/app/Pelmora5" >&2; exit 1; }

TMP=$(mktemp -d)
PID=
cleanup() {
  [ -n "$PID" ] && kill -KILL "$PID" 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

APP=$TMP/app
mkdir -p "$APP/lib" "$TMP/locks" "$TMP/run" "$TMP/reg"
chmod 700 "$TMP/run"
for f in "$BUILD"/app/lib/*; do ln -s "$f" "$APP/lib/"; done
cp "$BUILD/app/Pelmora5" "$TMP/Pelmora5-bench"
export PELMORA_APP_DIR=$APP PELMORA_LOCK_DIR=$TMP/locks PELMORA_RUNTIME_DIR=$TMP/run \
  PELMORA_REGISTRY_ROOT=$TMP/reg/user PELMORA_MACHINE_REGISTRY_ROOT=$TMP/reg/machine QT_QPA_PLATFORM=offscreen

log_file() { ls "$APP"/data/logs/*/"Pelmora 5"/"Pelmora 5.txt" 2>/dev/null | head -1; }
ready_count() {
  local f
  f=$(log_file)
  if [ -n "$f" ]; then grep -c "Готово к работе" "$f" || true; else echo 0; fi
}

# One start: prints "milliseconds peak-kB" once the client is ready, then
# stops it with SIGTERM (its close packs the database).
start_once() {
  local before t0 now hwm
  before=$(ready_count)
  t0=$(date +%s%N)
  "$TMP/Pelmora5-bench" 2>/dev/null &
  PID=$!
  for _ in $(seq 1 12000); do  # at most 120 s
    [ "$(ready_count)" -gt "$before" ] && break
    sleep 0.01
  done
  now=$(date +%s%N)
  hwm=$(awk '/VmHWM/ {print $2}' "/proc/$PID/status")
  kill -TERM "$PID"
  for _ in $(seq 1 6000); do kill -0 "$PID" 2>/dev/null || break; sleep 0.01; done
  wait "$PID" 2>/dev/null || true
  PID=
  echo "$(((now - t0) / 1000000)) $hwm"
}

# The first start makes the database (an empty one, for comparison); then
# it is filled.
echo "empty database: $(start_once)"
DB=$APP/data/db_pelmora.qdb
sqlite3 "$DB" <<'SQL'
begin;
with recursive n(v) as (select 1 union all select v + 1 from n where v < 20)
insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid)
select 2, printf('F%02d', v), 1, 8, 0, 0, 0 from n;
with recursive n(v) as (select 1 union all select v + 1 from n where v < 100000)
insert into msgs_tbl (parentid, referens, send_from, comment, datecreate, read)
select (select id from folders_tbl where name = printf('F%02d', case when v <= 20000 then 1
        when v <= 21000 then 2 else 3 + v % 18 end)),
       printf('%032d', v), 'C=KZ;O=org;CN=user' || (v % 500), 'subject ' || (v * 7919 % 100000),
       1700000000 + v, v % 3 from n;
insert into rcp_tbl (parentid, rcpname) select id, 'C=KZ;O=org;CN=r' || ((id * k) % 1000)
  from msgs_tbl, (select 1 as k union all select 2 union all select 3);
insert into conf_tbl (parentid, confdate) select id, 1700000000 + id from msgs_tbl where id % 2 = 0;
commit;
SQL
echo "messages: $(sqlite3 "$DB" 'select count(*) from msgs_tbl')"

echo "run ms_to_ready peak_rss_kB"
for i in $(seq 1 "$RUNS"); do
  echo "$i $(start_once)"
done
