#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Idempotent: does nothing (and says nothing) when everything is present.
set -euo pipefail

PACKAGES=(
  # build tools
  build-essential cmake ninja-build pkg-config git ccache
  # libraries we link or load
  libbz2-dev libssl-dev libengine-gost-openssl nettle-dev libgmp-dev libsqlite3-dev sqlite3
  libsasl2-dev libsasl2-modules libldap-dev zlib1g-dev qt6-base-dev
  # Qt's own dialogs in Russian (qtbase_ru.qm)
  qt6-translations-l10n
  fonts-dejavu-core
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev locales
  # fuzzing
  clang libfuzzer-14-dev libclang-rt-14-dev
  # real peers used by the tests
  openssl bzip2 lbzip2 slapd ldap-utils tinyproxy microsocks dante-server sasl2-bin
  xvfb xauth
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# slapd and the proxies must not start system-wide daemons: the tests start
# their own on free ports.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  $SUDO sh -c 'printf "#!/bin/sh\nexit 101\n" > /usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d'
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
