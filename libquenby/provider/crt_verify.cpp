/*
 * Checks certificates against one held CA, a held CRL and two policy lists, with the signature
 * work done by the loaded provider. The setters fill the state under the write lock;
 * CheckCertificate reads it under the read lock and runs validity, policies, issuer and revocation
 * in that order, returning the first code that is not 0. The private Load and Check methods take
 * no lock themselves and count on their caller to hold it. Set the CA before the CRL, because a
 * CRL's signature is checked with the key of the CA held at that moment.
 */
#include "provider/crt_verify.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "x509/certificate.h"
#include "x509/crl.h"
#include "x509/extensions.h"
#include "core/time_text.h"
#include "core/ext_error_code.h"
#include "platform/clock.h"
#include "provider/csp_loader.h"
#include "provider/key_choice.h"
#include "core/unload_list.h"

namespace quenby {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The present time on the scale of the time texts read as local time.
int64_t present() { return time64_dst_adjust(platform::now_seconds()); }

// Times are compared as values, so years past 2049 and before 2000 order
// correctly; a text that cannot be read gives no value.
std::optional<int64_t> time_value(const char* text) {
  // A null or empty text is caught here, so the reader is not called for a missing time.
  if (!text || !*text) return std::nullopt;
  return asn1_time_to_time64(text);
}

// Holds the read lock for the length of a block. held_ keeps whether the lock call succeeded, so
// the destructor gives back only a lock that was really taken.
class ReadGuard {
 public:
  explicit ReadGuard(TRWLock& l) : l_(l), held_(l.ReadLock() == 0) {}
  ~ReadGuard() {
    if (held_) l_.ReadUnlock();
  }
  bool held() const { return held_; }

 private:
  TRWLock& l_;
  bool held_;
};

class WriteGuard {
 public:
  explicit WriteGuard(TRWLock& l) : l_(l), held_(l.WriteLock() == 0) {}
  ~WriteGuard() {
    if (held_) l_.WriteUnlock();
  }
  bool held() const { return held_; }

 private:
  TRWLock& l_;
  bool held_;
};

// The certificate's validity as time values: 0, the reader's code, or 271
// when a text cannot be read.
int certificate_validity(TCertificate& cert, int64_t& from, int64_t& to) {
  // Called for its result code alone; the times themselves come from the texts below.
  if (const int r = cert.GetValidity(nullptr, nullptr)) return r;
  char nb[kValidityTextSize], na[kValidityTextSize];
  if (const int r = cert.GetValidityText(nb, na)) return r;
  const std::optional<int64_t> a = time_value(nb), b = time_value(na);
  // Both texts must be readable before from and to are written, so a caller never gets half a
  // range.
  if (!a || !b) return kExtVrfCertStructure;
  from = *a;
  to = *b;
  return 0;
}

// The certificate's extensions parsed into `ext`: 0, 271 without any, or
// the parser's code.
int certificate_extensions(TCertificate& cert, TExtensions& ext) {
  const int size = cert.GetExtensionsSize();
  if (size < 1) return kExtVrfCertStructure;
  Bytes der(static_cast<size_t>(size));
  if (cert.GetExtensions(der.data()) != 0) return kExtVrfCertStructure;
  return ext.Parse(der.data(), size);
}

// The authority key identifier's keyIdentifier; empty when absent.
Bytes authority_key_id(TExtensions& ext) {
  // Every failure here ends in an empty identifier. Both callers answer an empty one with
  // kExtVrfNotCa, so it cannot match a CA by accident.
  const int size = ext.GetAuthorityKeyIdSize(0);
  if (size < 1) return {};
  Bytes id(static_cast<size_t>(size));
  if (ext.GetAuthorityKeyId(0, id.data()) != 0) return {};
  return id;
}

// A provider context released on every path.
class VerifyContext {
 public:
  VerifyContext() = default;
  ~VerifyContext() {
    const CspEntryPoints& fn = csp_entry_points();
    // Key and hash were made inside the context, so they go before it. A handle of 0 is passed
    // over, which is why the callers set a handle back to 0 when the call that should fill it
    // fails.
    if (key_) fn.CPDestroyKey(prov_, key_);
    if (hash_) fn.CPDestroyHash(prov_, hash_);
    if (prov_) fn.CPReleaseContext(prov_, 0);
  }
  csp_prov_t prov_ = 0;
  csp_hash_t hash_ = 0;
  csp_key_t key_ = 0;
};

// The id of the first algorithm of list 22 whose long name is `oid`.
std::optional<csp_alg_t> algorithm_for(csp_prov_t prov, const char* oid) {
  const CspEntryPoints& fn = csp_entry_points();
  const std::string_view want(oid);
  // A provider lists a few dozen algorithms; the bound keeps a broken one
  // from holding us for ever.
  for (int i = 0; i < 4096; ++i) {
    // Cleared on each round so that no part of the previous algorithm's name is left behind a
    // shorter record.
    csp_alg_record rec{};
    uint32_t len = sizeof rec;
    // Only the first call carries CSP_ENUM_FIRST; the later ones go on from where the provider
    // stands. A failing call is taken as the end of the list.
    if (!fn.CPGetProvParam(prov, CSP_PP_ENUMALGS, reinterpret_cast<uint8_t*>(&rec), &len,
                           i == 0 ? CSP_ENUM_FIRST : 0))
      break;
    // A record that stops before the name is skipped. Without this the unsigned subtraction below
    // would wrap round to a huge length.
    if (len < offsetof(csp_alg_record, long_name)) continue;
    // The name may fill its field without a closing zero, so its length is bounded by the field
    // and by what the provider wrote. If the name began at byte 40 and len were 52, at most 12
    // characters would be read.
    const size_t room = std::min<size_t>(sizeof rec.long_name, len - offsetof(csp_alg_record, long_name));
    const std::string_view name(rec.long_name, strnlen(rec.long_name, room));
    if (name == want) return rec.alg_id;
  }
  return std::nullopt;
}

bool one_of(std::string_view oid, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), oid) != list.end();
}

// Compares position by position, with a null entry equal only to a null entry. The same OIDs in
// another order count as a different list.
bool same_list(const std::vector<std::optional<std::string>>& held, const char* const* oids, int count) {
  if (static_cast<size_t>(count) != held.size()) return false;
  for (int i = 0; i < count; ++i) {
    const bool given = oids[i] != nullptr;
    if (given != held[static_cast<size_t>(i)].has_value()) return false;
    if (given && *held[static_cast<size_t>(i)] != oids[i]) return false;
  }
  return true;
}

}  // namespace

// The provider's version is looked at first: with 0x340, 0x440 or 0x540 the answer is fixed and
// the signature OID plays no part. If the version cannot be asked, 0x420 is assumed and the OID
// decides.
const char* digest_oid_for_signature(const char* signature_oid, csp_prov_t context) {
  uint32_t version = 0;
  uint32_t len = sizeof version;
  const CspEntryPoints& fn = csp_entry_points();
  if (!fn.CPGetProvParam || !fn.CPGetProvParam(context, CSP_PP_VERSION, reinterpret_cast<uint8_t*>(&version), &len, 0))
    version = 0x420;
  if (version == 0x340 || version == 0x440 || version == 0x540) return "2.16.840.1.101.3.4.2.3";
  // A null OID becomes an empty one, as a string_view must not be built from a null pointer.
  const std::string_view oid = signature_oid ? signature_oid : "";
  if (one_of(oid, {"1.3.14.3.2.26", "1.2.840.113549.1.1.1", "1.2.840.113549.1.1.5", "1.3.14.3.2.13", "1.3.14.3.2.15",
                   "1.3.14.3.2.27", "1.3.14.3.2.28", "1.3.14.3.2.29"}))
    return "1.3.14.3.2.26";
  if (one_of(oid, {"1.2.840.113549.2.2", "1.3.14.7.2.2.1", "1.2.840.113549.1.1.2", "1.3.14.3.2.24", "1.3.14.7.2.3.1"}))
    return "1.2.840.113549.2.2";
  if (one_of(oid, {"1.2.840.113549.2.4", "1.2.840.113549.1.1.3", "1.3.14.3.2.2", "1.3.14.3.2.4"}))
    return "1.2.840.113549.2.4";
  if (one_of(oid, {"1.2.840.113549.2.5", "1.2.840.113549.1.1.4", "1.3.14.3.2.3", "1.3.14.3.2.25"}))
    return "1.2.840.113549.2.5";
  if (one_of(oid, {"1.2.643.2.2.9", "1.3.6.1.4.1.32473.1.3.2"})) return "1.2.643.2.2.9";
  if (one_of(oid, {"1.3.6.1.4.1.32473.1.1.1", "1.3.6.1.4.1.32473.1.1.2"})) return "1.3.6.1.4.1.32473.1.1.1";
  if (oid == "2.16.840.1.101.3.4.2.1") return "2.16.840.1.101.3.4.2.1";
  if (one_of(oid, {"2.16.840.1.101.3.4.2.2", "1.3.6.1.4.1.32473.1.5.2"})) return "2.16.840.1.101.3.4.2.2";
  if (one_of(oid, {"2.16.840.1.101.3.4.2.3", "1.3.6.1.4.1.32473.1.6.2", "1.3.6.1.4.1.32473.1.2.5"}))
    return "2.16.840.1.101.3.4.2.3";
  // Any OID not listed above ends here. The CA of the tests signs with 1.3.6.1.4.1.32473.1.2.2,
  // which is in none of the lists, so its signatures are checked with this digest.
  return "1.3.6.1.4.1.32473.1.2.1";
}

TCrtVerify::TCrtVerify() { lock_.Init(0, "crt_verify.h"); }

TCrtVerify::~TCrtVerify() { lock_.Destroy(); }

// CheckIssuer and CheckCrlSignature need all three values, so a CA lacking any one of them does
// not count as held.
bool TCrtVerify::HoldsCaKey() const {
  return !ca_.signature_oid.empty() && !ca_.key_id.empty() && !ca_.public_key.empty();
}

bool TCrtVerify::HoldsCa() const { return ca_.not_after.has_value() && HoldsCaKey(); }

bool TCrtVerify::HoldsCrl() const { return crl_ && crl_next_update_.has_value(); }

// The CRL and its end go together, since HoldsCrl asks for both. last_crl_load_ is left to SetCrl.
void TCrtVerify::DropCrl() {
  crl_.reset();
  crl_next_update_.reset();
}

int TCrtVerify::SetCaContainer(const char* container) {
  if (!container || !*container) return kExtCspParams;
  {
    ReadGuard guard(lock_);
    // A result of 0 from here says nothing about the container, which has not been opened. The CA
    // must end later than the present second.
    if (ca_.not_after && *ca_.not_after > present()) return 0;
  }
  // The provider is asked without the lock; only the change below takes it.
  if (csp_load_module(nullptr) != 0) return kExtCspLoad;
  const CspEntryPoints& fn = csp_entry_points();
  VerifyContext ctx;
  const std::string name = std::string(CSP_PROFILE_PREFIX) + container;
  if (!fn.CPAcquireContext(&ctx.prov_, name.c_str(), 0, nullptr)) {
    // Set back to 0 so that the destructor does not release a context that was never opened.
    ctx.prov_ = 0;
    return kExtCpAcquireContext;
  }
  csp_select_usable_keys(ctx.prov_);
  // The key handle belongs to the context and goes with it.
  csp_key_t key = 0;
  if (!fn.CPGetUserKey(ctx.prov_, CSP_AT_SIGNATURE, &key)) return kExtCpGetUserKey;
  // The first call only asks for the size; the second fetches the certificate.
  uint32_t len = 0;
  if (!fn.CPGetKeyParam(ctx.prov_, key, CSP_KP_CA_CERTIFICATE, nullptr, &len, 0)) return kExtCpGetProvParam;
  Bytes cert;
  try {
    // The extra byte keeps the buffer from being empty when the provider reports a size of 0.
    cert.resize(static_cast<size_t>(len) + 1);
  } catch (const std::bad_alloc&) {
    return kExtVrfNoMemory;
  }
  // Goes in as the capacity and comes back as the length written. It is checked against the buffer
  // and against INT32_MAX, because the next step takes an int.
  uint32_t room = static_cast<uint32_t>(cert.size());
  if (!fn.CPGetKeyParam(ctx.prov_, key, CSP_KP_CA_CERTIFICATE, cert.data(), &room, 0) || room > cert.size() ||
      room > static_cast<uint32_t>(INT32_MAX))
    return kExtCpGetProvParam;
  // SetCaCertificate takes the write lock itself, so no lock may be held here; the read guard
  // above ended with its block.
  return SetCaCertificate(cert.data(), static_cast<int>(room));
}

int TCrtVerify::SetCaCertificate(const std::uint8_t* der, int length) {
  WriteGuard guard(lock_);
  if (!guard.held()) return kExtVrfNoMemory;
  // The old CA goes before the new one is read, so a certificate that fails to load leaves no CA
  // at all rather than the earlier one.
  DropCa();
  const int r = LoadCa(der, length);
  if (r != 0) DropCa();
  return r;
}

int TCrtVerify::OfferCaCertificate(const std::uint8_t* der, int length) {
  WriteGuard guard(lock_);
  if (!guard.held()) return kExtVrfNoMemory;
  if (!(HoldsCa() && *ca_.not_after >= present())) {
    DropCa();
    const int r = LoadCa(der, length);
    if (r != 0) DropCa();
    return r;
  }
  // LoadCa writes straight into ca_, so the current CA is set aside, the offered one is loaded for
  // comparison and the held one is put back whatever the outcome. The result is 0 for the same
  // key, identifier and algorithm, 1 for a readable but different CA, otherwise the loading code.
  const Ca held = ca_;
  DropCa();
  const int r = LoadCa(der, length);
  const bool same = r == 0 && HoldsCaKey() && ca_.key_id == held.key_id && ca_.public_key == held.public_key &&
                    ca_.signature_oid == held.signature_oid;
  ca_ = held;
  return r != 0 ? r : same ? 0 : 1;
}

// Needs the write lock and an empty ca_. Fields are filled as they are read, not_after even before
// the validity test, so after a failure the caller has to clear ca_.
int TCrtVerify::LoadCa(const std::uint8_t* der, int length) {
  if (!der || length <= 0) return kExtVrfCertStructure;
  TCertificate cert;
  if (const int r = cert.Parse(der, length)) return r;
  int64_t from = 0, to = 0;
  if (const int r = certificate_validity(cert, from, to)) return r;
  ca_.not_after = to;
  const int64_t now = present();
  // Both ends belong to the validity: a CA is accepted in its very first and very last second.
  if (now < from || now > to) return kExtVrfCertValidity;

  const std::uint8_t* key = nullptr;
  int key_length = 0;
  if (cert.GetPublicKey(nullptr, &key, &key_length) == 0 && key && key_length > 0)
    ca_.public_key.assign(key, key + key_length);

  const char* oid = nullptr;
  if (cert.GetSignatureAlgorithm(&oid) != 0 || !oid || !*oid) return kExtVrfCertStructure;
  ca_.signature_oid = oid;

  TExtensions ext;
  if (const int r = certificate_extensions(cert, ext)) return r;
  const int id_size = ext.GetSubjectKeyIdSize();
  if (id_size > 1) {
    Bytes id(static_cast<size_t>(id_size));
    if (ext.GetSubjectKeyId(id.data()) == 0) ca_.key_id = std::move(id);
  }
  return 0;
}

int TCrtVerify::SetCrl(const std::uint8_t* der, int length, int check_signature) {
  WriteGuard guard(lock_);
  if (!guard.held()) return kExtVrfNoMemory;
  // Calendar seconds, used only to measure the time between loads. The CRL's own times are
  // compared with present(), which is on another scale, so the two must not be mixed.
  const int64_t now = platform::now_seconds();
  // A current CRL is replaced at most once an hour; one that has run out
  // at once.
  if (crl_next_update_ && *crl_next_update_ > present() && last_crl_load_ != 0 &&
      now - last_crl_load_ < kCrlReloadSeconds)
    return 0;
  DropCrl();
  last_crl_load_ = 0;
  const int r = LoadCrl(der, length, check_signature);
  if (r != 0) DropCrl();
  // Set after a failed load too. That does not delay the next attempt, because DropCrl has cleared
  // crl_next_update_ and the hourly rule needs it.
  last_crl_load_ = now;
  return r;
}

int TCrtVerify::LoadCrl(const std::uint8_t* der, int length, int check_signature) {
  if (!der || length <= 0) return kExtVrfCrlStructure;
  try {
    // The CRL is read in place, so every failure below leaves a partly set state that SetCrl
    // clears.
    crl_ = std::make_unique<TCrl>();
  } catch (const std::bad_alloc&) {
    return kExtVrfNoMemory;
  }
  // A CRL without revoked entries loads too: it revokes nothing.
  if (crl_->Load(kCrlLoadIndexed, der, length) != 0) return kExtVrfCrlStructure;
  char this_update[kCrlTimeTextSize], next_update[kCrlTimeTextSize];
  if (crl_->GetUpdateTimes(this_update, next_update) != 0) return kExtVrfCrlStructure;
  const std::optional<int64_t> from = time_value(this_update), to = time_value(next_update);
  const int64_t now = present();
  // A CRL without nextUpdate has no end and is refused here.
  if (!from || !to || now < *from || now > *to) return kExtVrfCrlValidity;
  crl_next_update_ = to;
  // This runs after crl_next_update_ is set, so a CRL with a bad signature goes only because
  // SetCrl drops it on any code other than 0.
  if (check_signature && HoldsCaKey()) return CheckCrlSignature();
  return 0;
}

// The usual answer needs only the read lock. The write lock is taken just to drop an expired CA,
// after the read lock has been released.
int TCrtVerify::HasCa() {
  {
    ReadGuard guard(lock_);
    if (!HoldsCa()) return 0;
    // A CA still counts in the second of not_after itself, as in LoadCa. SetCaContainer is
    // stricter and reads the container again in that second.
    if (*ca_.not_after >= present()) return 1;
  }
  WriteGuard guard(lock_);
  // Another thread may have set a new CA between the two locks.
  if (!HoldsCa()) return 0;
  if (*ca_.not_after >= present()) return 1;
  DropCa();
  return 0;
}

int TCrtVerify::HasCrl() {
  {
    ReadGuard guard(lock_);
    if (!HoldsCrl()) return 0;
    if (*crl_next_update_ >= present()) return 1;
  }
  WriteGuard guard(lock_);
  if (!HoldsCrl()) return 0;
  if (*crl_next_update_ >= present()) return 1;
  DropCrl();
  return 0;
}

void TCrtVerify::SetPolicies(int selector, const char* const* oids, int count) {
  WriteGuard guard(lock_);
  PolicyList& list = selector == 0 ? required_ : forbidden_;
  // An unchanged list is left as it is. A null array or a count of 0 or less skips this test and
  // empties the list below.
  if (count > 0 && oids && same_list(list, oids, count)) return;
  list.clear();
  if (!oids || count <= 0) return;
  for (int i = 0; i < count; ++i) {
    if (oids[i])
      list.emplace_back(std::string(oids[i]));
    else
      list.emplace_back(std::nullopt);
  }
}

int TCrtVerify::CheckCertificate(const std::uint8_t* der, int length) {
  // Held to the end, signature work included, so the CA, the CRL and the policies cannot change
  // between two steps of one check. A setter has to wait meanwhile.
  ReadGuard guard(lock_);
  if (!guard.held()) return kExtVrfNoMemory;
  if (!der || length < 1) return kExtVrfCertStructure;
  TCertificate cert;
  if (const int r = cert.Parse(der, length)) return r;
  int64_t from = 0, to = 0;
  if (const int r = certificate_validity(cert, from, to)) return r;
  const int64_t now = present();
  if (now < from || now > to) return kExtVrfCertValidity;
  if (const int r = CheckPolicies(cert)) return r;
  if (HoldsCa()) {
    if (const int r = CheckIssuer(cert)) return r;
  }
  if (crl_) {
    if (const int r = CheckRevocation(cert)) return r;
  }
  return 0;
}

int TCrtVerify::CheckPolicies(TCertificate& cert) {
  TExtensions ext;
  // A certificate without extensions is refused here even when both policy lists are empty.
  if (const int r = certificate_extensions(cert, ext)) return r;
  const char* const* list = nullptr;
  int count = 0;
  // Policies that cannot be read count as none: a required policy then fails, while a forbidden
  // one is not found. With A and B required, a certificate naming only A gives kExtVrfPolicies.
  if (ext.GetCertificatePolicies(&list, &count) != 0) count = 0;
  auto has = [&](const std::string& oid) {
    for (int i = 0; i < count; ++i)
      if (list[i] && oid == list[i]) return true;
    return false;
  };
  // A null entry names no policy and is passed over.
  for (const auto& oid : required_)
    if (oid && !has(*oid)) return kExtVrfPolicies;
  for (const auto& oid : forbidden_)
    if (oid && has(*oid)) return kExtVrfPolicies;
  return 0;
}

int TCrtVerify::CheckIssuer(TCertificate& cert) {
  TExtensions ext;
  if (const int r = certificate_extensions(cert, ext)) return r;
  const Bytes key_id = authority_key_id(ext);
  const int tbs_size = cert.GetTbsSize();
  if (tbs_size < 1) return kExtVrfCertStructure;
  Bytes tbs(static_cast<size_t>(tbs_size));
  if (const int r = cert.GetTbs(tbs.data())) return r;
  const std::uint8_t* sig = nullptr;
  int sig_length = 0;
  if (const int r = cert.GetSignatureValue(&sig, &sig_length)) return r;
  const char* oid = nullptr;
  if (const int r = cert.GetSignatureAlgorithm(&oid)) return r;
  // Whether the certificate comes from the held CA is settled before any
  // signature work.
  if (!oid || ca_.signature_oid != oid || key_id.empty() || key_id != ca_.key_id) return kExtVrfNotCa;
  // Whatever stops the check, even a provider that cannot be loaded, is reported as
  // kExtVrfSignature.
  if (VerifySignature(oid, tbs.data(), tbs_size, ca_.public_key.data(), static_cast<int>(ca_.public_key.size()), sig,
                      sig_length) != 0)
    return kExtVrfSignature;
  return 0;
}

// The caller has made sure that crl_ is set. The serial number is looked up in the CRL, and a
// listed entry is then judged by its reason code.
int TCrtVerify::CheckRevocation(TCertificate& cert) {
  const std::uint8_t* serial = nullptr;
  int serial_length = 0;
  if (const int r = cert.GetSerialNumber(&serial, &serial_length)) return r;
  int position = -1;
  if (!crl_->IsRevoked(serial, serial_length, &position)) return 0;
  const int size = crl_->GetEntryExtensionsSize(position);
  // A listed entry without extensions gives a structure error, not kExtVrfRevoked, as there is no
  // reason code to read.
  if (size < 1) return kExtVrfCrlStructure;
  Bytes der(static_cast<size_t>(size));
  if (crl_->GetEntryExtensions(position, der.data()) != 0) return kExtVrfCrlStructure;
  TExtensions ext;
  if (const int r = ext.Parse(der.data(), size)) return r;
  int reason = 0;
  if (const int r = ext.GetReasonCode(&reason)) return r;
  // removeFromCRL takes an entry back: the certificate stands again.
  return reason == 8 ? 0 : static_cast<int>(kExtVrfRevoked);
}

// Called from LoadCrl once the CRL is read and a CA key is held. It follows the steps of
// CheckIssuer, but reader failures all become kExtVrfCrlStructure and a failed signature gives
// kExtCpVerifySignature.
int TCrtVerify::CheckCrlSignature() {
  const int ext_size = crl_->GetExtensionsSize();
  if (ext_size < 1) return kExtVrfCrlStructure;
  Bytes ext_der(static_cast<size_t>(ext_size));
  if (crl_->GetExtensions(ext_der.data()) != 0) return kExtVrfCrlStructure;
  TExtensions ext;
  if (ext.Parse(ext_der.data(), ext_size) != 0) return kExtVrfCrlStructure;
  const Bytes key_id = authority_key_id(ext);
  const int tbs_size = crl_->GetTbsSize();
  if (tbs_size < 1) return kExtVrfCrlStructure;
  Bytes tbs(static_cast<size_t>(tbs_size));
  if (crl_->GetTbs(tbs.data()) != 0) return kExtVrfCrlStructure;
  const std::uint8_t* sig = nullptr;
  int sig_length = 0;
  if (crl_->GetSignatureValue(&sig, &sig_length) != 0) return kExtVrfCrlStructure;
  const char* oid = nullptr;
  if (crl_->GetSignatureAlgorithm(&oid) != 0 || !oid) return kExtVrfCrlStructure;
  if (ca_.signature_oid != oid || key_id.empty() || key_id != ca_.key_id) return kExtVrfNotCa;
  if (VerifySignature(oid, tbs.data(), tbs_size, ca_.public_key.data(), static_cast<int>(ca_.public_key.size()), sig,
                      sig_length) != 0)
    return kExtCpVerifySignature;
  return 0;
}

// Takes no lock because it uses nothing held by the object. A result of 0 means the certificate is
// signed by its own key and says nothing about the held CA.
int TCrtVerify::CheckCertificateSignature(const std::uint8_t* der, int length) {
  if (!der || length < 1) return kExtVrfCertStructure;
  TCertificate cert;
  if (const int r = cert.Parse(der, length)) return r;
  const int tbs_size = cert.GetTbsSize();
  if (tbs_size < 1) return kExtVrfCertStructure;
  Bytes tbs;
  try {
    tbs.resize(static_cast<size_t>(tbs_size));
  } catch (const std::bad_alloc&) {
    return kExtVrfNoMemory;
  }
  if (const int r = cert.GetTbs(tbs.data())) return r;
  const std::uint8_t *sig = nullptr, *key = nullptr;
  int sig_length = 0, key_length = 0;
  const char* oid = nullptr;
  if (const int r = cert.GetSignatureValue(&sig, &sig_length)) return r;
  if (const int r = cert.GetPublicKey(nullptr, &key, &key_length)) return r;
  if (const int r = cert.GetSignatureAlgorithm(&oid)) return r;
  return VerifySignature(oid, tbs.data(), tbs_size, key, key_length, sig, sig_length);
}

int TCrtVerify::VerifySignature(const char* signature_oid, const std::uint8_t* data, int data_length,
                                const std::uint8_t* public_key, int public_key_length, const std::uint8_t* signature,
                                int signature_length) {
  if (csp_load_module(nullptr) != 0) return kExtCspLoad;
  const CspEntryPoints& fn = csp_entry_points();
  VerifyContext ctx;
  // Each call opens its own context without a container name, so no stored key is involved and
  // calls share no handles.
  if (!fn.CPAcquireContext(&ctx.prov_, nullptr, CSP_VERIFY_CONTEXT, nullptr)) {
    ctx.prov_ = 0;
    return kExtCpAcquireContext;
  }
  // The digest comes first because its choice depends on the version of this very context; its OID
  // is then turned into the provider's algorithm id.
  const char* digest = digest_oid_for_signature(signature_oid, ctx.prov_);
  const std::optional<csp_alg_t> alg = algorithm_for(ctx.prov_, digest);
  if (!alg) return kVrfNoDigestAlgorithm;
  if (!fn.CPCreateHash(ctx.prov_, *alg, 0, 0, &ctx.hash_)) {
    ctx.hash_ = 0;
    return kExtCpCreateHash;
  }
  // A negative length would become a huge unsigned one in the cast, so it is refused beforehand.
  if (data_length < 0 || (!data && data_length > 0) ||
      !fn.CPHashData(ctx.prov_, ctx.hash_, data, static_cast<uint32_t>(data_length), 0))
    return kExtCpHashData;
  if (!public_key || public_key_length < 1 ||
      !fn.CPImportKey(ctx.prov_, public_key, static_cast<uint32_t>(public_key_length), 0, 0, &ctx.key_)) {
    ctx.key_ = 0;
    return kExtCpImportKey;
  }
  if (!signature || signature_length < 1) return kExtCpVerifySignature;
  const auto n = static_cast<uint32_t>(signature_length);
  if (fn.CPVerifySignature(ctx.prov_, ctx.hash_, signature, n, ctx.key_, nullptr, 0)) return 0;
  // Signatures made elsewhere may carry their value in the other octet order.
  Bytes reversed(signature, signature + signature_length);
  std::reverse(reversed.begin(), reversed.end());
  if (fn.CPVerifySignature(ctx.prov_, ctx.hash_, reversed.data(), n, ctx.key_, nullptr, 0)) return 0;
  return kExtCpVerifySignature;
}

std::optional<int64_t> TCrtVerify::CaNotAfter() {
  ReadGuard guard(lock_);
  return ca_.not_after;
}

std::string TCrtVerify::CaSignatureAlgorithm() {
  ReadGuard guard(lock_);
  // The string is copied while the lock is held, so the caller's value survives a later change of
  // the CA.
  return ca_.signature_oid;
}

std::optional<int64_t> TCrtVerify::CrlNextUpdate() {
  ReadGuard guard(lock_);
  return crl_next_update_;
}

TCrtVerify& process_crt_verify() {
  // C++ runs this initialiser once even when several threads make the first call together.
  static auto* verify = freed_at_unload(new TCrtVerify);  // freed when the library is unloaded
  return *verify;
}

}  // namespace quenby
