#!/usr/bin/env bash
# Builds a test PKI with the software provider: a CA, users, the store
# server and the directory, expired, not-yet-valid and revoked variants,
# and CRLs. TBS structures come from `openssl asn1parse -genconf`; every
# signature is made by the provider with the CA's container key.
#
#   make-test-pki.sh OUTDIR
#
# OUTDIR/containers   the container root (PELMORA_CSP_ROOT) with one
#                     container per party, keys, certificates and the CA
#                     certificate attached
# OUTDIR/*.der        certificates (<party>-sig.der, <party>-exch.der,
#                     ca.der) and CRLs (crl.der, crl-empty.der,
#                     crl-expired.der)
# OUTDIR/index.txt    one line per product: file, kind, party, serial
# OUTDIR/renewal-pending.id  the identifier of the pending key of "renewal"
#
# CSP_TOOL names csp-tool (default: beside this script, then PATH).
set -euo pipefail

OUT=${1:?usage: make-test-pki.sh OUTDIR}
HERE=$(cd "$(dirname "$0")" && pwd)
CSP_TOOL=${CSP_TOOL:-$HERE/csp-tool}
[ -x "$CSP_TOOL" ] || CSP_TOOL=$(command -v csp-tool)
OPENSSL=${OPENSSL:-openssl}

mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
export PELMORA_CSP_ROOT="$OUT/containers"
WORK="$OUT/.work"
rm -rf "$WORK"
mkdir -p "$WORK" "$PELMORA_CSP_ROOT"
: > "$OUT/index.txt"

SIG_ALG=1.3.6.1.4.1.32473.1.2.2
SIG_KEY_ALG=1.3.6.1.4.1.32473.1.5.8
EXCH_KEY_ALG=1.3.6.1.4.1.32473.1.4.4
POLICY_A=1.3.6.1.4.1.32473.1.7.1
POLICY_B=1.3.6.1.4.1.32473.1.7.2
ORG="Test Network"
NOW=$(date -u +%s)
DAY=86400

# ASN.1 time of a moment: UTCTime before 2050, GeneralizedTime after.
asn1_time() {
  local year
  year=$(date -u -d "@$1" +%Y)
  if [ "$year" -lt 2050 ]; then
    echo "UTCTIME:$(date -u -d "@$1" +%y%m%d%H%M%SZ)"
  else
    echo "GENERALIZEDTIME:$(date -u -d "@$1" +%Y%m%d%H%M%SZ)"
  fi
}

# Key of a party: prints "ID PUBLICKEY" (hex).
key_of() {
  "$CSP_TOOL" pubkey "$1" "$2" | awk '/^id /{id=$2} /^public /{pub=$2} END{print id, pub}'
}

# A Name section: C=RU, O=$ORG, CN=(UTF-8).
name_sections() {
  local sec=$1 cn=$2
  # A party without a common name (the network's centre) has C and O only.
  local cn_line="cn=SET:${sec}_cn"
  [ -n "$cn" ] || cn_line=""
  cat <<NAME
[$sec]
c=SET:${sec}_c
o=SET:${sec}_o
$cn_line
[${sec}_c]
a=SEQUENCE:${sec}_c_atv
[${sec}_c_atv]
oid=OID:countryName
v=PRINTABLESTRING:RU
[${sec}_o]
a=SEQUENCE:${sec}_o_atv
[${sec}_o_atv]
oid=OID:organizationName
v=FORMAT:UTF8,UTF8:$ORG
[${sec}_cn]
a=SEQUENCE:${sec}_cn_atv
[${sec}_cn_atv]
oid=OID:commonName
v=FORMAT:UTF8,UTF8:$cn
NAME
}

common_sections() {
  cat <<COMMON
[sigalg]
oid=OID:$SIG_ALG
null=NULL
[ext_aki]
oid=OID:authorityKeyIdentifier
v=OCTWRAP,SEQUENCE:aki_seq
[aki_seq]
keyid=IMPLICIT:0,FORMAT:HEX,OCTETSTRING:$CA_ID
COMMON
  name_sections issuer_name "$CA_CN"
}

# Signs DER file $1 with the CA key; prints the signature in hex.
ca_sign() {
  "$CSP_TOOL" sign test-ca signature --data "$1" --out "$1.sig"
  od -An -v -tx1 "$1.sig" | tr -d ' \n'
}

# Makes $2.der from the sections in $1 (TBS in [tbs]) and signs it.
build_signed() {
  local sections=$1 out=$2
  { echo "asn1=SEQUENCE:tbs"; cat "$sections"; } > "$WORK/tbs.cnf"
  "$OPENSSL" asn1parse -genconf "$WORK/tbs.cnf" -out "$WORK/tbs.der" -noout
  local sig
  sig=$(ca_sign "$WORK/tbs.der")
  { echo "asn1=SEQUENCE:signed"; cat "$sections"
    printf '[signed]\ntbs=SEQUENCE:tbs\nalg=SEQUENCE:sigalg\nsig=FORMAT:HEX,BITSTRING:%s\n' "$sig"
  } > "$WORK/signed.cnf"
  "$OPENSSL" asn1parse -genconf "$WORK/signed.cnf" -out "$out" -noout
}

# certificate PARTY KIND(signature|exchange) CN NOT_BEFORE NOT_AFTER POLICIES ISCA|-|noext [TAG]
# Certifies the container's current key of the kind; TAG names the products
# of a further pair of the same party (<party><tag>-sig.der).
certificate() {
  local party=$1 kind=$2 cn=$3 nb=$4 na=$5 policies=$6 flavour=$7 tag=${8:-}
  local id pub key_alg file
  read -r id pub < <(key_of "$party" "$kind")
  key_alg=$SIG_KEY_ALG
  [ "$kind" = exchange ] && key_alg=$EXCH_KEY_ALG
  if [ "$kind" = signature ]; then file="$OUT/$party$tag-sig.der"; else file="$OUT/$party$tag-exch.der"; fi
  [ "$flavour" = ca ] && file="$OUT/ca.der"
  local s="$WORK/cert.sections"
  {
    echo "[tbs]"
    echo "version=EXPLICIT:0,INTEGER:2"
    echo "serial=INTEGER:0x$id"
    echo "sigalg=SEQUENCE:sigalg"
    echo "issuer=SEQUENCE:issuer_name"
    echo "validity=SEQUENCE:validity"
    echo "subject=SEQUENCE:subject_name"
    echo "spki=SEQUENCE:spki"
    [ "$flavour" = noext ] || echo "ext=EXPLICIT:3,SEQUENCE:extensions"
    echo "[validity]"
    echo "nb=$(asn1_time "$nb")"
    echo "na=$(asn1_time "$na")"
    echo "[spki]"
    echo "alg=SEQUENCE:keyalg"
    echo "key=FORMAT:HEX,BITSTRING:$pub"
    echo "[keyalg]"
    echo "oid=OID:$key_alg"
    echo "null=NULL"
    echo "[extensions]"
    echo "ski=SEQUENCE:ext_ski"
    echo "aki=SEQUENCE:ext_aki"
    echo "ku=SEQUENCE:ext_ku"
    [ "$flavour" = ca ] && echo "bc=SEQUENCE:ext_bc"
    [ -n "$policies" ] && echo "pol=SEQUENCE:ext_pol"
    echo "[ext_ski]"
    echo "oid=OID:subjectKeyIdentifier"
    echo "v=OCTWRAP,FORMAT:HEX,OCTETSTRING:$id"
    echo "[ext_ku]"
    echo "oid=OID:keyUsage"
    echo "critical=BOOLEAN:TRUE"
    if [ "$flavour" = ca ]; then
      echo "v=OCTWRAP,FORMAT:BITLIST,BITSTRING:0,1,5,6"   # digitalSignature, nonRepudiation, keyCertSign, cRLSign
    elif [ "$kind" = signature ]; then
      echo "v=OCTWRAP,FORMAT:BITLIST,BITSTRING:0,1"
    else
      echo "v=OCTWRAP,FORMAT:BITLIST,BITSTRING:2,4"       # keyEncipherment, keyAgreement
    fi
    echo "[ext_bc]"
    echo "oid=OID:basicConstraints"
    echo "critical=BOOLEAN:TRUE"
    echo "v=OCTWRAP,SEQUENCE:bc_seq"
    echo "[bc_seq]"
    echo "ca=BOOLEAN:TRUE"
    echo "[ext_pol]"
    echo "oid=OID:certificatePolicies"
    echo "v=OCTWRAP,SEQUENCE:policies"
    echo "[policies]"
    local i=0 p
    for p in $policies; do i=$((i + 1)); echo "p$i=SEQUENCE:policy$i"; done
    i=0
    for p in $policies; do i=$((i + 1)); printf '[policy%d]\noid=OID:%s\n' "$i" "$p"; done
    name_sections subject_name "$cn"
    common_sections
  } > "$s"
  build_signed "$s" "$file"
  "$CSP_TOOL" attach "$party" "$kind" "$file"
  "$CSP_TOOL" attach-ca "$party" "$kind" "$OUT/ca.der"
  echo "$(basename "$file") certificate $party$tag $kind $id" >> "$OUT/index.txt"
}

# pair PARTY TAG CN NOT_BEFORE NOT_AFTER: one more certified pair of each kind
# in the party's container (it becomes the current pair).
pair() {
  local name=$1 tag=$2 cn=$3 nb=$4 na=$5
  "$CSP_TOOL" genkey "$name" signature > /dev/null
  "$CSP_TOOL" genkey "$name" exchange > /dev/null
  certificate "$name" signature "$cn" "$nb" "$na" "$POLICY_A" - "$tag"
  certificate "$name" exchange "$cn" "$nb" "$na" "$POLICY_A" - "$tag"
}

# party NAME CN NOT_BEFORE NOT_AFTER POLICIES [noext]
party() {
  local name=$1 cn=$2 nb=$3 na=$4 policies=$5 flavour=${6:--}
  "$CSP_TOOL" create "$name"
  "$CSP_TOOL" genkey "$name" signature > /dev/null
  "$CSP_TOOL" genkey "$name" exchange > /dev/null
  certificate "$name" signature "$cn" "$nb" "$na" "$policies" "$flavour"
  certificate "$name" exchange "$cn" "$nb" "$na" "$policies" "$flavour"
}

# crl FILE THIS_UPDATE NEXT_UPDATE ENTRIES, each "SERIAL:REASON" (REASON "-": no extensions)
crl() {
  local file=$1 this=$2 next=$3 entries=$4
  local s="$WORK/crl.sections" i=0 e serial reason
  {
    echo "[tbs]"
    echo "version=INTEGER:1"
    echo "sigalg=SEQUENCE:sigalg"
    echo "issuer=SEQUENCE:issuer_name"
    echo "this=$(asn1_time "$this")"
    echo "next=$(asn1_time "$next")"
    [ -n "$entries" ] && echo "revoked=SEQUENCE:revoked"
    echo "ext=EXPLICIT:0,SEQUENCE:crl_ext"
    echo "[crl_ext]"
    echo "aki=SEQUENCE:ext_aki"
    echo "num=SEQUENCE:crl_number"
    echo "[crl_number]"
    echo "oid=OID:crlNumber"
    echo "v=OCTWRAP,INTEGER:$this"
    echo "[revoked]"
    for e in $entries; do i=$((i + 1)); echo "e$i=SEQUENCE:entry$i"; done
    i=0
    for e in $entries; do
      i=$((i + 1))
      serial=${e%%:*}
      reason=${e##*:}
      echo "[entry$i]"
      echo "serial=INTEGER:0x$serial"
      echo "date=$(asn1_time $((this - 3600)))"
      if [ "$reason" != "-" ]; then
        echo "ext=SEQUENCE:entry${i}_ext"
        echo "[entry${i}_ext]"
        echo "reason=SEQUENCE:entry${i}_reason"
        echo "[entry${i}_reason]"
        echo "oid=OID:CRLReason"
        echo "v=OCTWRAP,ENUMERATED:$reason"
      fi
    done
    common_sections
  } > "$s"
  build_signed "$s" "$OUT/$file"
  echo "$file crl - - -" >> "$OUT/index.txt"
}

serial_of() { key_of "$1" signature | cut -d' ' -f1; }

# The CA: a self-signed certificate of its signature key.
CA_CN="Тестовый удостоверяющий центр"
"$CSP_TOOL" create test-ca
"$CSP_TOOL" genkey test-ca signature > /dev/null
CA_ID=$(serial_of test-ca)
certificate test-ca signature "$CA_CN" $((NOW - DAY)) $((NOW + 20 * 365 * DAY)) "$POLICY_A" ca

VALID_FROM=$((NOW - 3600))
VALID_TO=$((NOW + 2 * 365 * DAY))
party alice "Алиса Иванова" $VALID_FROM $VALID_TO "$POLICY_A"
party bob "Борис Петров" $VALID_FROM $VALID_TO "$POLICY_A"
party store "Хранилище сообщений" $VALID_FROM $VALID_TO "$POLICY_A"
party directory "Справочник сертификатов" $VALID_FROM $VALID_TO "$POLICY_A"
party twopolicies "Две политики" $VALID_FROM $VALID_TO "$POLICY_A $POLICY_B"
party noext "Без расширений" $VALID_FROM $VALID_TO "" noext
party expired "Просроченный" $((NOW - 2 * 365 * DAY)) $((NOW - DAY)) "$POLICY_A"
party notyet "Будущий" $((NOW + DAY)) $VALID_TO "$POLICY_A"
party revoked "Отозванный" $VALID_FROM $VALID_TO "$POLICY_A"
party removed "Возвращённый" $VALID_FROM $VALID_TO "$POLICY_A"
party noreason "Без причины" $VALID_FROM $VALID_TO "$POLICY_A"
# Alice's renewed and her expired earlier certificates, under her own name.
party alice-renewed "Алиса Иванова" $((NOW - 1800)) $VALID_TO "$POLICY_A"
party alice-old "Алиса Иванова" $((NOW - 2 * 365 * DAY)) $((NOW - DAY)) "$POLICY_A"
# The centre of the network, "C=RU;O=Test Network;": where the users send service requests.
party centre "" $VALID_FROM $VALID_TO "$POLICY_A"

# Renewals under one subject. "renewal" holds, in the order made: the newer
# pair, an older pair restored later, a pair whose subject differs only in
# case (newest of all) and a pending signature key, which is current.
"$CSP_TOOL" create renewal
pair renewal -new "Роман Обновлённый" $((NOW - 7200)) $VALID_TO
pair renewal -old "Роман Обновлённый" $((NOW - 400 * DAY)) $((NOW + 300 * DAY))
pair renewal -case "роман обновлённый" $((NOW - 600)) $VALID_TO
"$CSP_TOOL" genkey renewal signature > "$OUT/renewal-pending.id"
# Two pairs with the same start of validity.
"$CSP_TOOL" create tie
pair tie -first "Тимур Равный" $VALID_FROM $VALID_TO
pair tie -second "Тимур Равный" $VALID_FROM $VALID_TO
# Pairs whose two certificates name different subjects, and different issuers.
"$CSP_TOOL" create mixed
"$CSP_TOOL" genkey mixed signature > /dev/null
"$CSP_TOOL" genkey mixed exchange > /dev/null
certificate mixed signature "Марк Смешанный" $VALID_FROM $VALID_TO "$POLICY_A" -
certificate mixed exchange "Другое Имя" $VALID_FROM $VALID_TO "$POLICY_A" -
"$CSP_TOOL" create otherca
"$CSP_TOOL" genkey otherca signature > /dev/null
"$CSP_TOOL" genkey otherca exchange > /dev/null
certificate otherca signature "Олег Чужой" $VALID_FROM $VALID_TO "$POLICY_A" -
SAVED_CA_CN=$CA_CN
CA_CN="Другой удостоверяющий центр"
certificate otherca exchange "Олег Чужой" $VALID_FROM $VALID_TO "$POLICY_A" -
CA_CN=$SAVED_CA_CN

# keyCompromise (1), removeFromCRL (8) and an entry without extensions.
crl crl.der $((NOW - 3600)) $((NOW + 30 * DAY)) \
  "$(serial_of revoked):1 $(serial_of removed):8 $(serial_of noreason):-"
crl crl-empty.der $((NOW - 3600)) $((NOW + 30 * DAY)) ""
crl crl-expired.der $((NOW - 10 * DAY)) $((NOW - DAY)) "$(serial_of revoked):1"

rm -rf "$WORK"
