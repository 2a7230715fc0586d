#!/usr/bin/env bash
# The local demonstration network: the test PKI's alice and bob with
# complete accounts, the network's centre (the service address
# "C=RU;O=Test Network;", where the users' service requests go), the store
# server (teststore) and the directory (slapd), everything on 127.0.0.1 and
# bounded in run time.
#
#   demo-net up BASE [--pki DIR] [--max-run SECONDS]
#       Makes BASE afresh and starts the servers in the background; each
#       stops by itself after --max-run seconds (default 3600). Writes
#       BASE/network.env, BASE/alice.env, BASE/bob.env and BASE/centre.env
#       ("NAME=value" lines) and BASE/pids. The centre has its container
#       and its certificates in the directory and the store, no client. --pki names a complete PKI made by test-pki;
#       without it one is made in BASE/pki-full.
#   demo-net down BASE
#       Stops every server listed in BASE/pids by its PID.
#   demo-net run BASE [--pki DIR] [--max-run SECONDS] -- COMMAND [ARG...]
#       up, COMMAND (with DEMO_NET=BASE), down, also on failure or signal;
#       the exit status is COMMAND's.
#   demo-net with BASE USER -- COMMAND [ARG...]
#       COMMAND with the environment of USER (alice, bob or centre).
#
# The programs come from the build folder this script is installed in
# (build/bin and build/app); DEMO_NET_APP names another application folder.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
BIN=${DEMO_NET_BIN:-$HERE}
APP=${DEMO_NET_APP:-$(cd "$BIN/.." && pwd)/app}
SETTINGS_KEY='Software\Hollind\Pelmora\5.0\'
CSP_KEY='Software\Velkor\CSP'
ORG_ADDRESS="Test Network.RU"
DIRECTORY_SUFFIX="o=Test Network,c=RU"
CRL_NAME="cn=crl,o=Test%20Network,c=RU"
USERS="alice bob"
CENTRE_DN="C=RU;O=Test Network;"

die() { echo "demo-net: $*" >&2; exit 1; }
usage() { sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
cp1251() { printf '%s' "$1" | iconv -f UTF-8 -t CP1251; }

# The certificate's common name of a party (UTF-8).
common_name() {
  case $1 in
    alice) echo "Алиса Иванова" ;;
    bob) echo "Борис Петров" ;;
    store) echo "Хранилище сообщений" ;;
    centre) echo "Центр сети" ;;  # its directory entry only: its certificates have no CN
    *) die "unknown party $1" ;;
  esac
}

# Reads "NAME=value" lines into the environment.
load_env() {
  local line
  while IFS= read -r line; do
    [ -n "$line" ] && export "${line?}"
  done < "$1"
}

# Closes every descriptor above 2 but the one bash reads the script from:
# a server started in the background must not hold a pipe of whoever
# started this script, which would wait for it to close.
close_inherited_fds() {
  local fd n
  for fd in /proc/$BASHPID/fd/*; do
    n=${fd##*/}
    [ "$n" -gt 2 ] && [ "$n" != 255 ] && eval "exec $n>&-"
  done 2>/dev/null
  return 0
}

# ---- stopping ----

# Stops the processes of BASE/pids (TERM, then KILL after 5 s); each line
# is "name pid". The recorded process is the `timeout` that bounds the
# server, which hands TERM on; it leads a process group of its own with the
# server, so a KILL goes to that group.
down() {
  local base=$1 name pid i
  [ -f "$base/pids" ] || return 0
  while read -r name pid; do
    [ -n "$pid" ] || continue
    kill -TERM "$pid" 2>/dev/null || continue
    for ((i = 0; i < 50; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
    echo "demo-net: stopped $name ($pid)"
  done < "$base/pids"
  rm -f "$base/pids"
}

# ---- the PKI ----

# Copies the network's certificates out of the full PKI and gives each
# party a container root of its own holding only its container.
prepare_pki() {
  local base=$1 full=$2 party f
  mkdir -p "$base/pki"
  for f in ca.der crl.der alice-sig.der alice-exch.der bob-sig.der bob-exch.der store-sig.der store-exch.der \
    centre-sig.der centre-exch.der; do
    [ -f "$full/$f" ] || die "the PKI in $full has no $f"
    cp "$full/$f" "$base/pki/"
  done
  grep -E '^(ca|crl|alice-|bob-|store-|centre-)' "$full/index.txt" > "$base/pki/index.txt"
  for party in $USERS store centre; do
    mkdir -p "$base/$party/containers"
    chmod 700 "$base/$party/containers"
    cp -a "$full/containers/$party" "$base/$party/containers/"
  done
}

# Hex key identifier (the certificate serial) of "party kind".
serial_of() { awk -v p="$1" -v k="$2" '$3 == p && $4 == k {print $5}' "$3/index.txt"; }
hex_base64() { printf '%s' "$1" | sed 's/../\\x&/g' | xargs -0 printf '%b' | base64 -w0; }

# ---- the directory ----

# A TCP port of 127.0.0.1 that nothing answers on at the moment.
pick_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# slapd with the network's naming context, the schema of its attributes
# and an administrator; bounded by `timeout`.
start_directory() {
  local base=$1 max_run=$2 d="$base/slapd" port tries
  mkdir -p "$d/db"
  # The network keeps a certificate's serial number as its raw bytes.
  awk '
    /^attributetype \( 2\.5\.4\.5 NAME .serialNumber./ { skip = 1
      print "attributetype ( 2.5.4.5 NAME '\''serialNumber'\''\n\tEQUALITY octetStringMatch\n\tSYNTAX 1.3.6.1.4.1.1466.115.121.1.40 )"
    }
    skip { if ($0 ~ / \)[[:space:]]*$/) skip = 0; next }
    { print }' /etc/ldap/schema/core.schema > "$d/core.schema"
  cat > "$d/network.schema" <<'SCHEMA'
attributetype ( 1.3.6.1.4.1.99999.1.1 NAME 'keyOID'
  EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch
  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )
attributetype ( 1.3.6.1.4.1.99999.1.2 NAME 'CRL'
  SYNTAX 1.3.6.1.4.1.1466.115.121.1.40 )
attributetype ( 1.3.6.1.4.1.99999.1.4 NAME 't'
  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )
objectclass ( 1.3.6.1.4.1.99999.2.1 NAME 'quenbyKeyHolder' SUP top AUXILIARY
  MAY ( keyOID $ userCertificate $ cACertificate $ CRL $ certificateRevocationList $ serialNumber ) )
SCHEMA
  local admin_pw
  admin_pw=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  printf '%s' "$admin_pw" > "$d/admin.pw"
  chmod 600 "$d/admin.pw"
  cat > "$d/slapd.conf" <<CONF
include $d/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
include $d/network.schema
pidfile $d/slapd.pid
modulepath /usr/lib/ldap
moduleload back_mdb
allow bind_anon_dn
sizelimit 100
database mdb
suffix "$DIRECTORY_SUFFIX"
rootdn "cn=admin,$DIRECTORY_SUFFIX"
rootpw $admin_pw
directory $d/db
maxsize 10485760
access to * by * read
CONF
  chmod 600 "$d/slapd.conf"
  for tries in 1 2 3 4 5; do
    port=$(pick_port) || die "no free port for the directory"
    (
      close_inherited_fds
      exec timeout -k 5 "$max_run" /usr/sbin/slapd -d 0 -f "$d/slapd.conf" -h "ldap://127.0.0.1:$port/"
    ) < /dev/null > "$base/logs/slapd.log" 2>&1 &
    local pid=$!
    for _ in $(seq 1 100); do
      if ldapsearch -x -H "ldap://127.0.0.1:$port" -b "" -s base -LLL dn > /dev/null 2>&1; then
        echo "directory $pid" >> "$base/pids"
        DIRECTORY_PORT=$port
        fill_directory "$base"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  die "slapd did not come up: $(tail -n 5 "$base/logs/slapd.log")"
}

# The organisation, the parties with their certificates and serials, the CA
# and the CRL. The centre's certificates name C and O only; its entry is
# below the organisation, whose subtree the look-up of that name searches:
# it reads at most 10 entries, so the organisation keeps fewer than that.
fill_directory() {
  local base=$1 pki="$1/pki" ldif="$1/slapd/network.ldif" party kind file cn
  {
    printf 'dn: %s\nobjectClass: organization\no: Test Network\n\n' "$DIRECTORY_SUFFIX"
    for party in alice bob store centre; do
      cn=$(common_name "$party")
      printf 'dn: cn=%s,%s\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: %s\n' "$cn" "$DIRECTORY_SUFFIX" "$cn"
      for kind in signature exchange; do
        file=$party-sig.der
        [ "$kind" = exchange ] && file=$party-exch.der
        printf 'serialNumber:: %s\n' "$(hex_base64 "$(serial_of "$party" "$kind" "$pki")")"
        printf 'userCertificate;binary:: %s\n' "$(base64 -w0 "$pki/$file")"
      done
      printf '\n'
    done
    printf 'dn: cn=ca,%s\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: ca\n' "$DIRECTORY_SUFFIX"
    printf 'cACertificate;binary:: %s\n\n' "$(base64 -w0 "$pki/ca.der")"
    printf 'dn: cn=crl,%s\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: crl\n' "$DIRECTORY_SUFFIX"
    printf 'CRL:: %s\nkeyOID: 1.3.6.1.4.1.32473.1.2.2\n\n' "$(base64 -w0 "$pki/crl.der")"
  } > "$ldif"
  ldapadd -x -H "ldap://127.0.0.1:$DIRECTORY_PORT" -D "cn=admin,$DIRECTORY_SUFFIX" \
    -y "$base/slapd/admin.pw" -f "$ldif" > "$base/logs/ldapadd.log" 2>&1 ||
    die "the directory could not be filled: $(tail -n 5 "$base/logs/ldapadd.log")"
}

# ---- the store server ----

start_store() {
  local base=$1 max_run=$2 port_file="$1/store/port"
  mkdir -p "$base/store/root" "$base/store/registry" "$base/store/locks"
  chmod 700 "$base/store/locks"
  # One bulletin board, "Новости", with one file on it.
  mkdir -p "$base/store/root/boards/\$DESKTOP\$/Новости" "$base/store/root/boards/\$DESKTOP\$#Новости#dwn"
  [ -e "$base/store/root/boards/\$DESKTOP\$#Новости#dwn/Расписание.txt" ] ||
    printf 'Обмен документами: с 9:00 до 18:00 по рабочим дням.\n' \
      > "$base/store/root/boards/\$DESKTOP\$#Новости#dwn/Расписание.txt"
  # Like the store it stands for, a message and its receipt leave the
  # recipient's inbox once the recipient's library wrote the receipt.
  printf 'handover\n' > "$base/store/script"
  (
    close_inherited_fds
    # Named locks of the server stay inside the run folder, apart from
    # those of any other network or program on the machine.
    export PELMORA_CSP_ROOT="$base/store/containers" PELMORA_REGISTRY_ROOT="$base/store/registry" \
      PELMORA_MACHINE_REGISTRY_ROOT="$APP/registry/machine" PELMORA_LOCK_DIR="$base/store/locks"
    exec timeout -k 5 "$max_run" "$BIN/teststore" --root "$base/store/root" --address 127.0.0.1 \
      --port-file "$port_file" --certs "$base/pki" --container store --script "$base/store/script" \
      --transcript "$base/logs/store-transcript.txt" --idle "$max_run" --max-run "$max_run"
  ) < /dev/null > "$base/logs/teststore.log" 2>&1 &
  local pid=$!
  echo "store $pid" >> "$base/pids"
  for _ in $(seq 1 200); do
    if [ -s "$port_file" ]; then
      STORE_PORT=$(cat "$port_file")
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  die "teststore did not come up: $(tail -n 5 "$base/logs/teststore.log")"
}

# ---- the accounts ----

# The user's application folder: the build's programs and modules linked
# in, a data folder of its own (the work folder, as the folder is writable).
app_folder() {
  local home=$1 entry name
  mkdir -p "$home/app/data" "$home/app/lib"
  for entry in "$APP"/*; do
    name=$(basename "$entry")
    case $name in
      data | registry | lib) ;;
      *) ln -s "$entry" "$home/app/$name" ;;
    esac
  done
  for entry in "$APP"/lib/*; do ln -s "$entry" "$home/app/lib/$(basename "$entry")"; done
}

# One registry string of the user's hive.
reg() { "$BIN/regtool" set-string HKCU "$1" "$2" "$3" > /dev/null || die "registry write $1$2 failed"; }

# The account as the settings dialog's apply leaves it: the registry values,
# the recent lists and the account's section of data\uz.ini.
account() {
  local base=$1 user=$2 home="$1/$2" cn dn
  cn=$(cp1251 "$(common_name "$user")")
  dn="C=RU;O=Test Network;CN=$cn;"
  (
    export PELMORA_REGISTRY_ROOT="$home/registry"
    mkdir -p "$PELMORA_REGISTRY_ROOT"
    reg "$CSP_KEY" "Container Root" "$home/containers"
    reg "$SETTINGS_KEY" LastClientUZ "$user"
    reg "$SETTINGS_KEY" LastClientCont "$user"
    reg "$SETTINGS_KEY" LastClientDN "$dn"
    reg "$SETTINGS_KEY" LastSPort "$STORE_PORT"
    reg "$SETTINGS_KEY" LastSWait 600
    reg "$SETTINGS_KEY" LastLWait 60
    reg "$SETTINGS_KEY" SSAdress 127.0.0.1
    reg "$SETTINGS_KEY" SSPort "$DIRECTORY_PORT"
    reg "$SETTINGS_KEY" SSTime 600
    reg "$SETTINGS_KEY" AutoSend 0
    reg "$SETTINGS_KEY" AutoReceive 0
    reg "$SETTINGS_KEY" ShowC 1
    reg "$SETTINGS_KEY" DBG 1
    reg "$SETTINGS_KEY" CheckSGN 1
    local clients="${SETTINGS_KEY}Clients\\"
    reg "$clients" HC1 RU
    reg "$clients" HO1 "Test Network"
    reg "$clients" HCN1 "$cn"
    reg "$clients" HPort1 "$STORE_PORT"
    reg "$clients" HSSAdress1 127.0.0.1
    reg "$clients" HSSPort1 "$DIRECTORY_PORT"
    reg "$clients" CRL1 "$CRL_NAME"
  )
  # Keys in the order the apply writes them, CR LF lines, 8-bit texts.
  {
    printf '[%s]\n' "$user"
    printf 'C=RU\nO=Test Network\nCN=%s\ncbCont=%s\nCB6=%s\nDSK=\n' "$cn" "$user" "$STORE_PORT"
    printf 'CH1=0\nCH2=0\nShowC=1\nUpdCK=0\nPV=0\nUCS=0\nDBG=1\nCheckSGN=1\nReadHead=0\n'
    printf 'auto_send_req=0\nauto_send_pos=0\nUD1=2\nUD2=2\nUD3=600\nUD4=600\nUD5=60\nUD6=60\n'
    printf 'cbSSAdress=127.0.0.1\ncbSSPort=%s\ncbCRL=%s\ncbNC=\n' "$DIRECTORY_PORT" "$CRL_NAME"
    printf 'ArchWarning=10000\nSizeView=0\nPaginate=1\nSAN=0\nMailSwitch=0\nMailAccount=\nMailRecipient=\n'
  } | sed 's/$/\r/' > "$home/app/data/uz.ini"
}

# A party's environment file: its registry, containers, the network's host
# names and runtime and lock folders of its own; a user's also names the
# application folder its client runs in (not for "no-app").
party_env() {
  local base=$1 party=$2 app=${3:-app} home="$1/$2"
  mkdir -p "$home/run" "$home/locks"
  chmod 700 "$home/run" "$home/locks"
  {
    [ "$app" = no-app ] || echo "PELMORA_APP_DIR=$home/app"
    cat <<ENV
PELMORA_REGISTRY_ROOT=$home/registry
PELMORA_MACHINE_REGISTRY_ROOT=$APP/registry/machine
PELMORA_CSP_ROOT=$home/containers
PELMORA_HOSTS=$base/hosts
PELMORA_RUNTIME_DIR=$home/run
PELMORA_LOCK_DIR=$home/locks
DEMO_USER=$party
ENV
  } > "$base/$party.env"
}

# Each user's address book (data\ab.tbl, data\group.tbl) holds the other
# users under their names and DNs as the directory has them, in a group
# named after the organisation, written by the client's own address book.
address_books() {
  local base=$1 user other cn
  [ -x "$BIN/demo-ab" ] || die "demo-ab is not built in $BIN"
  for user in $USERS; do
    local entries=()
    for other in $USERS; do
      [ "$other" = "$user" ] && continue
      cn=$(common_name "$other")
      entries+=("$cn" "C=RU;O=Test Network;CN=$cn")
    done
    (
      load_env "$base/$user.env"
      exec "$BIN/demo-ab" "Test Network" "${entries[@]}"
    ) < /dev/null > "$base/logs/demo-ab-$user.log" 2>&1 ||
      die "the address book of $user could not be written: $(tail -n 5 "$base/logs/demo-ab-$user.log")"
  done
}

# The centre runs no client: its environment names its container, the
# network's host names and folders of its own, for whatever reads its
# inbox in the store (DEMO_STORE_ROOT) with its key.
centre_env() {
  local base=$1 home="$1/centre"
  mkdir -p "$home/registry"
  PELMORA_REGISTRY_ROOT="$home/registry" reg "$CSP_KEY" "Container Root" "$home/containers"
  party_env "$base" centre no-app
}

up() {
  local base=$1 pki=$2 max_run=$3 user
  [ -x "$BIN/teststore" ] && [ -x "$BIN/regtool" ] || die "teststore and regtool are not built in $BIN"
  [ -d "$APP/lib" ] || die "no application folder at $APP"
  [ -x /usr/sbin/slapd ] || die "slapd is not installed"
  if [ -e "$base" ]; then
    [ -f "$base/.demo-net" ] || [ -z "$(ls -A "$base")" ] || die "$base is not a demonstration network's folder"
    down "$base"
    find "$base" -mindepth 1 -maxdepth 1 ! -name pki-full -exec rm -rf {} +
  fi
  mkdir -p "$base/logs"
  base=$(cd "$base" && pwd)
  : > "$base/.demo-net"
  : > "$base/pids"
  if [ -z "$pki" ]; then
    pki="$base/pki-full"
    if [ ! -f "$pki/.complete" ]; then
      rm -rf "$pki"
      mkdir -p "$base/pki-locks" && chmod 700 "$base/pki-locks"
      CSP_TOOL="$BIN/csp-tool" PELMORA_MACHINE_REGISTRY_ROOT="$APP/registry/machine" \
        PELMORA_REGISTRY_ROOT="$base/pki-registry" PELMORA_LOCK_DIR="$base/pki-locks" "$BIN/test-pki" "$pki" > "$base/logs/test-pki.log" 2>&1 ||
        die "the test PKI could not be made: $(tail -n 5 "$base/logs/test-pki.log")"
      : > "$pki/.complete"
    fi
  fi
  prepare_pki "$base" "$(cd "$pki" && pwd)"
  printf '%s 127.0.0.1\n' "$ORG_ADDRESS" > "$base/hosts"
  start_directory "$base" "$max_run"
  start_store "$base" "$max_run"
  for user in $USERS; do
    app_folder "$base/$user"
    account "$base" "$user"
    party_env "$base" "$user"
  done
  centre_env "$base"
  address_books "$base"
  cat > "$base/network.env" <<ENV
DEMO_NET=$base
DEMO_ORG_ADDRESS=$ORG_ADDRESS
DEMO_STORE_PORT=$STORE_PORT
DEMO_STORE_ROOT=$base/store/root
DEMO_DIRECTORY_PORT=$DIRECTORY_PORT
DEMO_CRL_NAME=$CRL_NAME
DEMO_PKI=$base/pki
DEMO_CENTRE_DN=$CENTRE_DN
DEMO_UNTIL=$(($(date +%s) + max_run))
ENV
  echo "demo-net: store on 127.0.0.1:$STORE_PORT as \"$ORG_ADDRESS\", directory on 127.0.0.1:$DIRECTORY_PORT," \
    "for at most ${max_run}s"
  echo "demo-net: environments in $base/alice.env and $base/bob.env; the centre ($CENTRE_DN) in $base/centre.env"
}

# ---- commands ----

[ $# -ge 2 ] || usage
command=$1 base=$2
shift 2
pki="" max_run=3600
if [ "$command" = up ] || [ "$command" = run ]; then
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    case $1 in
      --pki) pki=${2:?}; shift 2 ;;
      --max-run) max_run=${2:?}; shift 2 ;;
      *) usage ;;
    esac
  done
  [[ $max_run =~ ^[1-9][0-9]*$ ]] || die "--max-run takes seconds"
fi

case $command in
  up) up "$base" "$pki" "$max_run" ;;
  down) down "$base" ;;
  run)
    [ "${1:-}" = -- ] && [ $# -ge 2 ] || usage
    shift
    trap 'down "$base"' EXIT
    trap 'exit 130' INT TERM
    up "$base" "$pki" "$max_run"
    status=0
    DEMO_NET=$(cd "$base" && pwd) "$@" || status=$?
    exit "$status"
    ;;
  with)
    user=${1:-}
    [ -f "$base/$user.env" ] && [ "${2:-}" = -- ] && [ $# -ge 3 ] || usage
    shift 2
    load_env "$base/network.env"
    load_env "$base/$user.env"
    exec "$@"
    ;;
  *) usage ;;
esac
