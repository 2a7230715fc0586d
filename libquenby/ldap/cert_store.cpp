/*
 * Finds certificates by serial number, OID or issuer, and fetches CRLs and CA certificates, from a
 * certificate cache, an LDAP directory and, when the directory cannot be reached, an optional
 * remote file store. A look-up by name and key goes through Find: a cache hit ends it, otherwise
 * the directory is searched, ReadEntries copies the answers out and one candidate is chosen. The
 * result is spread over three members: ParseCurrent fills certificate_ and details_, the calling
 * method puts the DER into current_, and ReleaseCurrent empties all three. Output then hands the
 * bytes to the caller. user_client_ stays connected between calls, tracked by connected_, while
 * ca_client_ is connected anew for each CRL or CA request that reaches the directory.
 */
#include "ldap/cert_store.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "core/base64.h"
#include "x509/dn_parser.h"
#include "core/dn_text.h"
#include "x509/extensions.h"
#include "core/message_pump.h"
#include "x509/rd_name.h"
#include "core/time_text.h"
#include "core/url.h"
#include "ldap/cert_store_trust.h"
#include "ldap/ldap_client.h"
#include "ldap/ldap_filter.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "store/tarnels.h"

namespace quenby {

namespace {

// Names of 512 bytes or more are not taken from certificates.
constexpr int kMaxName = 512;
// A certificate file read from a store is at most this long.
constexpr std::uint32_t kMaxCertificateFile = 65536;
// Limit for the whole file name, the Base64 tail included: 511 characters pass, 512 do not.
constexpr int kMaxFileName = 511;

// Result codes after which ConnectWithRetry tries a second time; other failures are final at once.
bool retry_connect(int code) { return code == 240 || code == 254 || code == 252; }
// Codes after which a search is repeated once over a new connection. The set differs from the one
// for connecting, so the two must not be merged.
bool retry_search(int code) { return code == 241 || code == 254 || code == 256; }

// One second, with the caller's window messages served meanwhile.
void pause_before_retry() {
  // Ten slices of 100 ms make up the second, so messages wait about 100 ms at the longest between
  // two pumps.
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pump_messages();
  }
}

// A null or empty buffer equals nothing, not even another empty one, so a missing serial can never
// match a missing serial.
bool same_bytes(const std::uint8_t* a, int a_length, const std::uint8_t* b, int b_length) {
  return a && b && a_length == b_length && a_length > 0 && std::memcmp(a, b, static_cast<size_t>(a_length)) == 0;
}

bool same_text(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// The clock is adjusted before it is compared with the not_before and not_after values that
// asn1_time_to_time64 makes from a certificate's time texts; a raw clock value must not be mixed
// with those.
std::int64_t now_on_text_scale() { return time64_dst_adjust(platform::now_seconds()); }

// The base of a CRL search: the URL's DN without its "t" part, in the
// directory's form; empty when the URL has no DN or it does not parse.
std::string crl_search_base(const UrlParts& url) {
  if (!url.dn || url.dn->empty()) return {};
  DnNode node;
  if (dn_parse(url.dn->c_str(), &node) != 0) return {};
  // One byte more than the text length leaves room for the terminating zero; the string is then
  // cut at that zero, so no padding reaches the search base.
  std::string text(static_cast<size_t>(dn_text_length(&node)) + 1, '\0');
  if (!dn_to_text(&node, text.data())) return {};
  text.resize(std::strlen(text.c_str()));
  return text;
}

// The search base for a party's DN. The system writes names root first
// ("C=RU;O=Org;CN=Name"), which a directory would read as an entry under
// "CN=Name"; such a text is printed in directory form (leaf first). A
// directory-form text (no unescaped ";") is sent as given, and so is one
// that does not parse.
std::string directory_search_base(const char* dn) {
  bool system_form = false;
  for (const char* p = dn; *p && !system_form; ++p) {
    // An escaped character is stepped over, so "O=A\;B" is not taken for the system form. The test
    // of p[1] keeps a lone backslash at the end from moving p past the terminating zero.
    if (*p == '\\' && p[1]) ++p;
    else system_form = *p == ';';
  }
  if (!system_form) return dn;
  DnNode node;
  if (dn_parse(dn, &node) != 0 || node.count == 0) return dn;
  std::string text(static_cast<size_t>(dn_text_length(&node)) + 1, '\0');
  if (!dn_to_text(&node, text.data())) return dn;
  text.resize(std::strlen(text.c_str()));
  return text;
}

}  // namespace

// Builds the name under which the store server keeps a party's certificate: a fixed prefix, the
// short DN, a marker for the kind and the key. With kind 2 and the key "1.2.3" the name ends in
// "$OID$1.2.3"; with kind 3 it ends in "$SER$" and the serial's Base64. An empty result means that
// no name can be formed, because of a missing argument, another kind, too great a length or a path
// character.
std::string cert_store_file_name(const char* dn, int kind, const std::uint8_t* key, int key_length) {
  if (!dn || !*dn || !key || key_length < 1) return {};
  const std::string short_dn = dn_short_form(dn);
  std::string name = "$$Certificate$$" + short_dn;
  std::string tail;
  if (kind == 3) {
    name += "$SER$";
    // The store server names these files with the serial's Base64, whose
    // alphabet holds "/": it is part of the name the server knows, not a
    // folder. A local store refuses such a name itself.
    tail = base64_encode(std::vector<std::uint8_t>(key, key + key_length));
  } else if (kind == 2) {
    // The OID is appended to name, not to tail, so that the path check below covers it; only the
    // Base64 tail is exempt from that check.
    name += "$OID$";
    name.append(reinterpret_cast<const char*>(key), static_cast<size_t>(key_length));
  } else {
    return {};
  }
  // The DN and the OID come from outside: a path character there must not
  // reach another folder.
  if (name.size() + tail.size() > static_cast<size_t>(kMaxFileName) || !platform::is_single_component(name))
    return {};
  return name + tail;
}

TCertStore::TCertStore() : user_client_(std::make_unique<TLDAPCLIENT>()), ca_client_(std::make_unique<TLDAPCLIENT>()) {}

// connected_ speaks for user_client_ only; the methods that use ca_client_ unbind it themselves
// once they have their answer.
TCertStore::~TCertStore() {
  if (connected_) user_client_->Unbind();
}

// Null keeps the present URL. A live connection is not dropped: ConnectUser reads url_ only when
// it has to connect again.
void TCertStore::SetUrl(const char* url) {
  if (url) url_ = url;
}

// The lifetime is not kept in this object but passed on to the cache, so it is not a setting of
// this store alone.
void TCertStore::SetLifetime(std::uint32_t seconds) { cert_cache_set_lifetime(seconds); }

int TCertStore::SetProxy(const char* proxy_url) {
  user_client_->SetProxyUrl(proxy_url);
  return ca_client_->SetProxyUrl(proxy_url);
}

int TCertStore::SetProxySettings(int type, const char* host, int port, const char* user, const char* password,
                                 const char* exclusions, int dns, int loop, const char* telnet_command) {
  user_client_->SetProxy(type, host, port, user, password, exclusions, dns, loop, telnet_command);
  return ca_client_->SetProxy(type, host, port, user, password, exclusions, dns, loop, telnet_command);
}

void TCertStore::SetTimeout(int seconds) {
  user_client_->SetTimeout(seconds);
  ca_client_->SetTimeout(seconds);
}

void TCertStore::SetSaslFolder(const char* folder) {
  user_client_->SetSaslFolder(folder);
  ca_client_->SetSaslFolder(folder);
}

// The first failure ends the call, so when user_client_ refuses the settings, ca_client_ keeps the
// ones it had.
int TCertStore::SetTls(const char* key_file, const char* certificate_file, const char* ca_file, const char* ca_folder,
                       int verify, int depth) {
  if (int r = user_client_->SetTls(key_file, certificate_file, ca_file, ca_folder, verify, depth)) return r;
  return ca_client_->SetTls(key_file, certificate_file, ca_file, ca_folder, verify, depth);
}

// Null or an empty text turns prefetching off. While it is on, a directory search in Find for this
// DN caches every certificate of the party that it reads, not just the one asked for.
void TCertStore::SetPrefetchDn(const char* dn) {
  prefetch_dn_ = dn ? dn : "";
}

// The flag is also kept here because LoadCaCertificate creates a client of its own and has to pass
// the same permission on to it.
void TCertStore::SetAllowPlainPassword(bool on) {
  allow_plain_password_ = on;
  user_client_->SetAllowPlainPassword(on);
  ca_client_->SetAllowPlainPassword(on);
}

// details_ holds pointers obtained from certificate_, such as the serial and the key bits, so the
// two are emptied together and never apart.
void TCertStore::ReleaseCurrent() {
  current_.clear();
  details_ = CertDetails{};
  certificate_.Reset();
}

// Gives out a pointer, not a copy: the caller must be done with the bytes before the next call
// that replaces the current certificate. Either output may be null.
int TCertStore::Output(const std::uint8_t** der, int* length) {
  if (der) *der = current();
  if (length) *length = current_length();
  return 0;
}

// Parses the DER into certificate_ and details_ but leaves current_ alone; storing the bytes is
// the caller's task. On failure details_ may be partly filled, which is why the callers that keep
// no result follow a failure with ReleaseCurrent.
int TCertStore::ParseCurrent(const std::uint8_t* der, int length) {
  details_ = CertDetails{};
  if (!der || length < 1 || certificate_.Parse(der, length) != 0) return kStoreBadStructure;
  CertDetails& d = details_;
  if (certificate_.GetVersion(&d.version) != 0) return kStoreBadStructure;
  if (certificate_.GetSerialNumber(&d.serial, &d.serial_length) != 0) return kStoreBadStructure;
  if (certificate_.GetSignatureAlgorithm(&d.signature_algorithm) != 0) return kStoreBadStructure;
  if (certificate_.GetSignatureValue(&d.signature, &d.signature_length) != 0) return kStoreBadStructure;
  if (certificate_.GetPublicKey(&d.key_algorithm, &d.key_bits, &d.key_bits_length) != 0) return kStoreBadStructure;
  const char* nb = nullptr;
  const char* na = nullptr;
  if (certificate_.GetValidity(&nb, &na) != 0 || !nb || !na) return kStoreBadStructure;
  const auto t0 = asn1_time_to_time64(nb);
  const auto t1 = asn1_time_to_time64(na);
  if (!t0 || !t1) return kStoreBadStructure;
  d.not_before = *t0;
  d.not_after = *t1;

  // First pass the subject, second the issuer. The size is checked before the buffer is made: 511
  // bytes are accepted, 512 give kStoreNameTooLong. Only the subject gets a compare text, since it
  // is the subject that look-ups match against the requested DN.
  for (int which = 0; which < 2; ++which) {
    const int size = which == 0 ? certificate_.GetSubjectSize() : certificate_.GetIssuerSize();
    if (size >= kMaxName) return kStoreNameTooLong;
    if (size <= 0) return kStoreBadStructure;
    std::vector<std::uint8_t> name_der(static_cast<size_t>(size));
    const int r = which == 0 ? certificate_.GetSubject(name_der.data()) : certificate_.GetIssuer(name_der.data());
    if (r != 0) return kStoreBadStructure;
    TRDName name;
    if (name.Parse(name_der.data(), name_der.size()) != 0) return kStoreNameUnreadable;
    if (which == 0) {
      d.subject = name.ToText();
      d.subject_compare = name.ToCompareText();
    } else {
      d.issuer = name.ToText();
    }
  }
  return 0;
}

// Stores the current certificate under its serial, with the key bits as first and the DER as
// second. The serial and key come from details_ and the DER from current_, so both must describe
// the same certificate before the call. `verified` tells later look-ups whether they may skip the
// trust check.
int TCertStore::CacheCurrent(const char* dn, bool verified) {
  const std::string_view key(reinterpret_cast<const char*>(details_.serial), static_cast<size_t>(details_.serial_length));
  const std::string_view first(reinterpret_cast<const char*>(details_.key_bits),
                               static_cast<size_t>(details_.key_bits_length));
  const std::string_view second(reinterpret_cast<const char*>(current_.data()), current_.size());
  return process_cert_cache().Put(key, dn, details_.key_algorithm, first, second,
                                  static_cast<std::uint32_t>(details_.not_before), verified);
}

// ------------------------------------------------------------------ look-ups

int TCertStore::FindBySerial(int verify, const char* dn, const std::uint8_t* serial, int serial_length,
                             const std::uint8_t** der, int* length) {
  if (der) *der = nullptr;
  if (length) *length = 0;
  int r = Find(verify, dn, kKindSerial, serial, serial_length);
  // The file store is a substitute for an unreachable directory only: a directory that answers
  // "not found" is believed. If the store cannot deliver either, the caller still sees
  // kStoreUnreachable, whatever the store's own error was.
  if (r == kStoreUnreachable && remote_store_)
    r = FindInRemoteStore(verify, dn, kKindSerial, serial, serial_length) == 0 ? 0 : kStoreUnreachable;
  return r == 0 ? Output(der, length) : r;
}

int TCertStore::FindByOid(int verify, const char* dn, const char* oid, const std::uint8_t** der, int* length) {
  if (der) *der = nullptr;
  if (length) *length = 0;
  const auto* key = reinterpret_cast<const std::uint8_t*>(oid);
  // The key is the OID's text without its terminating zero. A null OID gets length 0, which Find
  // turns down with kStoreArgument.
  const int key_length = oid ? static_cast<int>(std::strlen(oid)) : 0;
  int r = Find(verify, dn, kKindOid, key, key_length);
  if (r == kStoreUnreachable && remote_store_)
    r = FindInRemoteStore(verify, dn, kKindOid, key, key_length) == 0 ? 0 : kStoreUnreachable;
  return r == 0 ? Output(der, length) : r;
}

// Answers from the cache alone and never contacts the directory. The issuer is compared as DER
// bytes, so the same name in another encoding does not match.
int TCertStore::FindByIssuerSerial(int verify, const std::uint8_t* issuer, int issuer_length,
                                   const std::uint8_t* serial, int serial_length) {
  ReleaseCurrent();
  if (!issuer || issuer_length < 1 || !serial || serial_length < 1) return kStoreArgument;
  const std::string_view key(reinterpret_cast<const char*>(serial), static_cast<size_t>(serial_length));
  if (process_cert_cache().FindByKey(key, cache_entry_) != 0) return kStoreNotFound;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(cache_entry_.second.data());
  const int size = static_cast<int>(cache_entry_.second.size());
  if (ParseCurrent(bytes, size) != 0) {
    ReleaseCurrent();
    return kStoreLoadFailed;
  }
  // Serials are unique per issuer only: the cache's key does not decide.
  const int own_length = certificate_.GetIssuerSize();
  std::vector<std::uint8_t> own(own_length > 0 ? static_cast<size_t>(own_length) : 0);
  // The length comparison comes first for a reason: issuer_length is at least 1 here, so a
  // certificate without a readable issuer size fails there and GetIssuer is never called with an
  // empty buffer.
  if (own_length != issuer_length || certificate_.GetIssuer(own.data()) != 0 ||
      std::memcmp(own.data(), issuer, own.size()) != 0 ||
      !same_bytes(details_.serial, details_.serial_length, serial, serial_length)) {
    ReleaseCurrent();
    return kStoreNotFound;
  }
  if (verify && !cache_entry_.verified) {
    if (int r = trust_check_certificate(bytes, size)) {
      ReleaseCurrent();
      return r;
    }
  }
  current_.assign(bytes, bytes + size);
  return 0;
}

// At most two attempts, a second apart, and the second only for the codes in retry_connect. Every
// failure becomes kStoreUnreachable, the code on which FindBySerial and FindByOid turn to the
// remote store.
int TCertStore::ConnectWithRetry(TLDAPCLIENT& client, const char* url) {
  int r = client.Connect(url);
  if (r != 0 && retry_connect(r)) {
    pause_before_retry();
    r = client.Connect(url);
  }
  return r == 0 ? 0 : kStoreUnreachable;
}

int TCertStore::ConnectUser() {
  if (connected_ && user_client_->IsAlive()) return 0;
  // Cleared before the attempt, so that a failed connect does not leave the flag set for a dead
  // connection.
  connected_ = false;
  if (ConnectWithRetry(*user_client_, url_.c_str()) != 0) return kStoreUnreachable;
  connected_ = true;
  return 0;
}

// Reads the entries of a running search: from each, every value of its
// first attribute. 0, 5 no entry delivered a certificate, 3 the search
// failed or brought more than kStoreMaxEntries entries (the rest is
// abandoned by the client's next request). Whether the search found
// something does not hang on its last entry: a name of C and O only is
// searched from the organisation down, and the directory may well send an
// entry without certificates (the CA's, the CRL's) after the party's.
int TCertStore::ReadEntries(TLDAPCLIENT& client, std::vector<ByteBuffer>& values, int* last) {
  int entries = 0;
  bool delivered = false;
  int r;
  LdapAttribute* attrs = nullptr;
  int count = 0;
  while ((r = client.NextResult(&attrs, &count)) == kLdapSearchInProgress) {
    // The limit is tested only when one more entry has arrived, so an answer of exactly
    // kStoreMaxEntries entries is still complete. One more leaves r at kLdapSearchInProgress,
    // which is reported below as a failed search.
    if (entries == kStoreMaxEntries) break;
    ++entries;
    if (!attrs || count < 1) continue;
    delivered = true;
    for (int v = 0; v < attrs[0].value_count; ++v) {
      const LdapValue& value = attrs[0].values[v];
      // The values are copied because the attributes belong to the client's running search. A
      // value without bytes becomes an empty buffer, keeping its place in the list.
      values.emplace_back(value.bytes, value.bytes + (value.bytes ? value.length : 0));
    }
  }
  // The client's own code is passed out before it is translated; SearchUserCertificates returns it
  // in place of the store code.
  if (last) *last = r;
  if (r == kLdapNoSuchObject) return kStoreNotFound;
  if (r != 0) return kStoreSearchFailed;
  if (!delivered) return kStoreNotFound;
  return 0;
}

// Common look-up behind FindBySerial and FindByOid. A cache hit is final: if the cached entry does
// not parse, names another subject or fails verification, that error is returned and the directory
// is not asked.
int TCertStore::Find(int verify, const char* dn, int kind, const std::uint8_t* key, int key_length) {
  ReleaseCurrent();
  if (!dn || !*dn || !key || key_length < 1) return kStoreArgument;
  const std::int64_t now = now_on_text_scale();
  const bool prefetch = !prefetch_dn_.empty() && dn_compare_parts(prefetch_dn_.c_str(), dn) == 0;

  // The cache first.
  TCertCache& cache = process_cert_cache();
  const std::string oid = kind == kKindOid ? std::string(reinterpret_cast<const char*>(key), static_cast<size_t>(key_length))
                                           : std::string();
  // A serial is looked up without the DN, so the hit may belong to another party with the same
  // serial; the subject comparison below settles that.
  const int hit = kind == kKindSerial
                      ? cache.FindByKey(std::string_view(reinterpret_cast<const char*>(key), static_cast<size_t>(key_length)),
                                        cache_entry_)
                      : cache.FindNewest(dn, oid.c_str(), cache_entry_);
  if (hit == 0) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(cache_entry_.second.data());
    const int size = static_cast<int>(cache_entry_.second.size());
    if (ParseCurrent(bytes, size) != 0) {
      ReleaseCurrent();
      return kStoreLoadFailed;
    }
    if (dn_compare_parts(details_.subject_compare.c_str(), dn) != 0) {
      ReleaseCurrent();
      return kStoreCachedDnDiffers;
    }
    // An entry put without verification stands for the party only after
    // the verifier accepts it now.
    if (verify && !cache_entry_.verified) {
      if (int r = trust_check_certificate(bytes, size)) {
        ReleaseCurrent();
        return r;
      }
    }
    current_.assign(bytes, bytes + size);
    return 0;
  }

  // The directory.
  if (ConnectUser() != 0) return kStoreUnreachable;
  // Declared outside the block because filter_bytes points into the node it made, and both the
  // first search and its repetition read those bytes.
  TFILTER filter;
  const std::uint8_t* filter_bytes = nullptr;
  // With prefetching the filter is left out, so that all the party's certificates come back and
  // can be cached; the loop below then picks the serial. An OID look-up sends no filter either and
  // compares the algorithm in the loop.
  if (kind == kKindSerial && !prefetch) {
    FilterNode* node = filter.EqualityMatch("serialNumber", key, key_length);
    if (!node) return kStoreSearchFailed;
    filter_bytes = node->bytes;
  }
  const std::string base = directory_search_base(dn);
  int r = user_client_->Search(base.c_str(), 2, 0, "userCertificate", 0, filter_bytes, 0, 0);
  if (r != 0 && retry_search(r)) {
    // The old connection counts as lost from here on; if the reconnect fails, the next call starts
    // with a new connect.
    connected_ = false;
    if (ConnectWithRetry(*user_client_, url_.c_str()) != 0) return kStoreUnreachable;
    connected_ = true;
    r = user_client_->Search(base.c_str(), 2, 0, "userCertificate", 0, filter_bytes, 0, 0);
  }
  if (r != 0) return kStoreSearchFailed;
  std::vector<ByteBuffer> candidates;
  if (int read = ReadEntries(*user_client_, candidates, nullptr)) return read;

  int chosen = -1;
  bool out_of_validity = false;
  std::int64_t chosen_start = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const ByteBuffer& c = candidates[i];
    // One unreadable candidate ends the whole look-up, even if an earlier one already matched.
    if (ParseCurrent(c.data(), static_cast<int>(c.size())) != 0) {
      ReleaseCurrent();
      return kStoreLoadFailed;
    }
    if (dn_compare_parts(details_.subject_compare.c_str(), dn) != 0) continue;
    // CacheCurrent takes the DER from current_, so the candidate is put there first. It is cached
    // as unverified, which makes a later verifying look-up run the trust check on it.
    if (prefetch) {
      current_ = c;
      CacheCurrent(dn, false);
    }
    if (kind == kKindSerial) {
      // Validity plays no part for a serial, and if several candidates carry it, the last one is
      // taken.
      if (same_bytes(details_.serial, details_.serial_length, key, key_length)) chosen = static_cast<int>(i);
    } else if (details_.key_algorithm && std::strlen(details_.key_algorithm) == static_cast<size_t>(key_length) &&
               std::memcmp(details_.key_algorithm, key, static_cast<size_t>(key_length)) == 0) {
      // Among the certificates valid now the latest start wins, and on equal starts the earlier
      // candidate stays. With now = 500 and periods 100-900, 300-900 and 400-450, the second is
      // chosen; the third has expired and only sets out_of_validity.
      if (details_.not_before <= now && now <= details_.not_after) {
        if (chosen < 0 || details_.not_before > chosen_start) {
          chosen = static_cast<int>(i);
          chosen_start = details_.not_before;
        }
      } else {
        out_of_validity = true;
      }
    }
  }
  ReleaseCurrent();
  // kStoreNoneValid tells an OID caller that matching certificates exist but none is valid now. A
  // serial look-up never sets the flag and reports kStoreNotFound.
  if (chosen < 0) return out_of_validity ? kStoreNoneValid : kStoreNotFound;

  const ByteBuffer& c = candidates[static_cast<size_t>(chosen)];
  // The loop left details_ describing the last candidate, not the chosen one, so the chosen one is
  // parsed again.
  if (ParseCurrent(c.data(), static_cast<int>(c.size())) != 0) {
    ReleaseCurrent();
    return kStoreLoadFailed;
  }
  if (verify) {
    // Has to precede the trust check, which may need the issuer's certificate. It returns nothing:
    // if no CA certificate is found, the check below decides with what it has.
    LoadCaCertificate(c.data(), static_cast<int>(c.size()));
    if (int v = trust_check_certificate(c.data(), static_cast<int>(c.size()))) {
      ReleaseCurrent();
      return v;
    }
  }
  current_ = c;
  return 0;
}

// Reads one certificate file whose name is computed from the DN and the key. Nothing is listed or
// searched, so the file must bear exactly the name that cert_store_file_name builds.
int TCertStore::FindInRemoteStore(int verify, const char* dn, int kind, const std::uint8_t* key, int key_length) {
  ReleaseCurrent();
  if (!dn || !*dn || (kind != kKindOid && kind != kKindSerial) || !remote_store_) return kStoreArgument;
  const std::string name = cert_store_file_name(dn, kind, key, key_length);
  if (name.empty()) return kStoreArgument;
  std::uint32_t size = 0;
  if (int r = remote_store_->OpenFile(name, size, kOpenRead)) return r;
  // The size the store reports is checked before it is used for an allocation; an empty file is
  // refused as well. The file is open at this point and must be closed on this path too.
  if (size == 0 || size > kMaxCertificateFile) {
    remote_store_->CloseFile();
    return kStoreBadStructure;
  }
  ByteBuffer der(size);
  int r = remote_store_->Read(der.data(), size);
  // The file is closed even when reading failed. A read error takes precedence over a close error,
  // but either one discards the data.
  const int closed = remote_store_->CloseFile();
  if (r == 0) r = closed;
  if (r != 0) return r;
  if (verify) {
    if (int v = trust_check_certificate(der.data(), static_cast<int>(der.size()))) return v;
  }
  if (int p = ParseCurrent(der.data(), static_cast<int>(der.size()))) {
    ReleaseCurrent();
    return p;
  }
  // A file holding another party's certificate is not that party's.
  if (dn_compare_parts(details_.subject_compare.c_str(), dn) != 0) {
    ReleaseCurrent();
    return kStoreNotFound;
  }
  current_ = std::move(der);
  // The cache's result is not looked at: the certificate has been found, whether or not it could
  // be cached.
  CacheCurrent(dn, verify != 0);
  return 0;
}

// Looks in the directory for the CA certificate that the given certificate's authority key
// identifier points to and offers it to the trust code. It works on local objects and a client of
// its own, so the current certificate and the user connection stay as they are. Any failure just
// ends the attempt.
void TCertStore::LoadCaCertificate(const std::uint8_t* der, int length) {
  if (!der || length < 1) return;
  TCertificate cert;
  if (cert.Parse(der, length) != 0) return;
  const int ext_size = cert.GetExtensionsSize();
  if (ext_size <= 0) return;
  ByteBuffer ext_der(static_cast<size_t>(ext_size));
  TExtensions ext;
  if (cert.GetExtensions(ext_der.data()) != 0 || ext.Parse(ext_der.data(), ext_size) != 0) return;
  ByteBuffer id;
  // Part 0 is tried before part 2, and the first one that can be read is the identifier compared
  // with the CA serials below. A failed read clears the buffer, so that its zero bytes are not
  // mistaken for an identifier.
  for (int part : {0, 2}) {
    const int n = ext.GetAuthorityKeyIdSize(part);
    if (n <= 0) continue;
    id.assign(static_cast<size_t>(n), 0);
    if (ext.GetAuthorityKeyId(part, id.data()) >= 0) break;
    id.clear();
  }
  if (id.empty()) return;

  // Trailing slashes are removed first, so "host" and "host//" both become "host/t=A;".
  std::string url = url_;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/t=A;";
  TLDAPCLIENT client;
  client.SetAllowPlainPassword(allow_plain_password_);
  if (client.Connect(url.c_str()) != 0) return;
  if (client.Search("", 2, 0, "CACertificate", 0, nullptr, 0, 0) == 0) {
    LdapAttribute* attrs = nullptr;
    int count = 0;
    bool offered = false;
    // Bounded like every directory answer; the rest is left unread.
    for (int entries = 0; entries < 1000 && client.NextResult(&attrs, &count) == kLdapSearchInProgress; ++entries) {
      // Once a certificate has been offered, the remaining entries are still read but passed over,
      // so at most one is offered per call.
      if (offered || !attrs || count < 1) continue;
      for (int v = 0; v < attrs[0].value_count; ++v) {
        const LdapValue& value = attrs[0].values[v];
        TCertificate ca;
        const std::uint8_t* serial = nullptr;
        int serial_length = 0;
        if (!value.bytes || ca.Parse(value.bytes, value.length) != 0 ||
            ca.GetSerialNumber(&serial, &serial_length) != 0)
          continue;
        // The whole identifier must match, never a prefix of it.
        if (!same_bytes(serial, serial_length, id.data(), static_cast<int>(id.size()))) continue;
        trust_offer_ca_certificate(value.bytes, value.length);
        offered = true;
        break;
      }
    }
  }
  client.Unbind();
}

// Fetches a CRL from the place the URL names. Only current_ is replaced; details_ and certificate_
// keep what they held before, so after this call they do not describe the bytes given out.
int TCertStore::GetCrl(const char* url, const std::uint8_t** der, int* length) {
  if (der) *der = nullptr;
  if (length) *length = 0;
  // The current certificate stays until a CRL is found.
  std::unique_ptr<UrlParts> parts;
  if (!url || !*url || url_parse(url, parts) != kUrlOk || !parts) return kStoreArgument;
  const std::string base = crl_search_base(*parts);
  if (ConnectWithRetry(*ca_client_, url) != 0) return kStoreUnreachable;
  LdapAttribute* attrs = nullptr;
  int count = 0;
  const char* kAttrs = "CRL,certificateRevocationList,keyOID";
  int r = ca_client_->ReadEntry(base.c_str(), kAttrs, 0, nullptr, &attrs, &count);
  if (r != 0 && retry_search(r)) {
    if (ConnectWithRetry(*ca_client_, url) != 0) return kStoreUnreachable;
    r = ca_client_->ReadEntry(base.c_str(), kAttrs, 0, nullptr, &attrs, &count);
  }
  if (r != 0) {
    ca_client_->Unbind();
    return r == kLdapNoSuchObject ? kStoreCrlNotFound : kStoreSearchFailed;
  }
  const LdapAttribute* key_oid = nullptr;
  for (int a = 0; a < count; ++a)
    if (same_text(attrs[a].type, "keyOID")) key_oid = &attrs[a];
  // Every attribute but "keyOID" holds CRLs: the directory may name them
  // with an option ("certificateRevocationList;binary").
  const LdapValue* taken = nullptr;
  for (int a = 0; a < count && !taken; ++a) {
    if (&attrs[a] == key_oid) continue;
    for (int v = 0; v < attrs[a].value_count; ++v) {
      const LdapValue& value = attrs[a].values[v];
      if (!value.bytes || value.length < 1) continue;
      // The values of "keyOID" and of a CRL attribute are paired by position. If the second keyOID
      // value is the first to equal kCrlKeyOid, the first CRL is skipped and the second taken; a
      // CRL without a partner is skipped. When the entry has no "keyOID", the first non-empty CRL
      // is used.
      if (key_oid) {
        if (v >= key_oid->value_count) continue;
        const LdapValue& k = key_oid->values[v];
        if (!same_bytes(k.bytes, k.length, reinterpret_cast<const std::uint8_t*>(kCrlKeyOid),
                        static_cast<int>(std::strlen(kCrlKeyOid))))
          continue;
      }
      taken = &value;
      break;
    }
  }
  // `taken` points into the client's answer, so the bytes are copied before Unbind.
  if (taken) current_.assign(taken->bytes, taken->bytes + taken->length);
  ca_client_->Unbind();
  if (!taken) return kStoreCrlNotFound;
  return Output(der, length);
}

// The cache is asked before the URL is even checked, so a cached CA certificate is returned
// whatever URL is given, a null one included. The certificate is returned without a trust check.
int TCertStore::GetCaCertificate(const char* url, const std::uint8_t** der, int* length) {
  if (der) *der = nullptr;
  if (length) *length = 0;
  const std::string ca_key(1, '\0');
  if (process_cert_cache().FindByKey(ca_key, cache_entry_) == 0) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(cache_entry_.second.data());
    const int size = static_cast<int>(cache_entry_.second.size());
    if (ParseCurrent(bytes, size) != 0) {
      ReleaseCurrent();
      return kStoreLoadFailed;
    }
    current_.assign(bytes, bytes + size);
    return Output(der, length);
  }
  if (!url || !*url) return kStoreArgument;
  if (ConnectWithRetry(*ca_client_, url) != 0) return kStoreUnreachable;
  LdapAttribute* attrs = nullptr;
  int count = 0;
  const char* kAttrs = "CACertificate,cACertificate";
  int r = ca_client_->ReadEntry("", kAttrs, 0, nullptr, &attrs, &count);
  if (r != 0 && retry_search(r)) {
    if (ConnectWithRetry(*ca_client_, url) != 0) return kStoreUnreachable;
    r = ca_client_->ReadEntry("", kAttrs, 0, nullptr, &attrs, &count);
  }
  if (r != 0) {
    ca_client_->Unbind();
    return r == kLdapNoSuchObject ? kStoreNotFound : kStoreSearchFailed;
  }
  for (int a = 0; a < count; ++a) {
    // Only the first value of each attribute is considered, and an attribute whose first value is
    // empty is passed over.
    if (attrs[a].value_count < 1 || !attrs[a].values[0].bytes || attrs[a].values[0].length < 1) continue;
    const LdapValue& value = attrs[a].values[0];
    if (ParseCurrent(value.bytes, value.length) != 0) {
      ReleaseCurrent();
      ca_client_->Unbind();
      return kStoreLoadFailed;
    }
    current_.assign(value.bytes, value.bytes + value.length);
    const std::string_view second(reinterpret_cast<const char*>(current_.data()), current_.size());
    const std::string_view first(reinterpret_cast<const char*>(details_.key_bits),
                                 static_cast<size_t>(details_.key_bits_length));
    // Stored under the same fixed key that the look-up above uses, and marked unverified because
    // no check was made here. The `second` view refers to current_, which must therefore be filled
    // beforehand.
    process_cert_cache().Put(ca_key, "CA", details_.key_algorithm, first, second,
                             static_cast<std::uint32_t>(details_.not_before), false);
    ca_client_->Unbind();
    return Output(der, length);
  }
  ca_client_->Unbind();
  return kStoreNotFound;
}

// Makes the caller's certificate the current one. kStoreModePlain neither verifies nor caches,
// kStoreModeUnverified caches without verifying, and any other mode verifies first and caches the
// certificate as verified. `der` must be the caller's own buffer, not bytes obtained from this
// store, because the current certificate is released before `der` is read.
int TCertStore::SetCertificate(int mode, const std::uint8_t* der, int length, const std::uint8_t** out,
                               int* out_length) {
  if (out) *out = nullptr;
  if (out_length) *out_length = 0;
  ReleaseCurrent();
  if (ParseCurrent(der, length) != 0) {
    ReleaseCurrent();
    return kStoreLoadFailed;
  }
  const bool verifying = mode != kStoreModePlain && mode != kStoreModeUnverified;
  if (verifying) {
    LoadCaCertificate(der, length);
    // LoadCaCertificate parsed nothing into this store; the current
    // certificate is still `der`.
    if (int r = trust_check_certificate(der, length)) {
      ReleaseCurrent();
      return r;
    }
  }
  current_.assign(der, der + length);
  // The outputs are set before caching, so they are valid even if the cache then returns an error
  // as this method's result.
  Output(out, out_length);
  if (mode == kStoreModePlain) return 0;
  const std::string dn = dn_short_form(details_.subject_compare);
  return CacheCurrent(dn.c_str(), verifying);
}

// Runs a search with the caller's filter and appends the values found to `out`, which is not
// cleared first. The current certificate is not touched. Apart from kStoreUnreachable, the result
// is the LDAP client's own code, so 0 with nothing appended is possible.
int TCertStore::SearchUserCertificates(const std::uint8_t* filter, std::vector<ByteBuffer>& out) {
  if (ConnectUser() != 0) return kStoreUnreachable;
  int r = user_client_->Search("", 2, 0, "userCertificate", 0, filter, 0, 0);
  if (r != 0 && retry_search(r)) {
    connected_ = false;
    if (ConnectWithRetry(*user_client_, url_.c_str()) != 0) return kStoreUnreachable;
    connected_ = true;
    r = user_client_->Search("", 2, 0, "userCertificate", 0, filter, 0, 0);
  }
  if (r != 0) return r;
  int last = 0;
  ReadEntries(*user_client_, out, &last);
  return last;
}

}  // namespace quenby
