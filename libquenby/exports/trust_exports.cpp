// The trust, CRL and key-container exports: CRLs from the directory or a
// file, the process-wide verifier's CA, CRL and policies, and the
// certificate, request and signed-attribute operations on the user's keys.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "x509/certificate.h"
#include "cms/cms.h"
#include "x509/pkcs_attributes.h"
#include "core/time_text.h"
#include "core/ext_error_code.h"
#include "ldap/cert_store.h"
#include "platform/paths.h"
#include "provider/crt_verify.h"
#include "provider/csp_loader.h"
#include "provider/tscsp.h"
#include "quenby.h"

using namespace quenby;

namespace {

// Also the answer when the signed data does not parse or an attribute value is too long, so 2 does
// not always point to a missing argument.
constexpr int kBadArguments = 2;
constexpr int kCrlFailed = 16;
// 17 and 18 tell which half of SetVerify failed; ext then carries the verifier's own code.
constexpr int kCaStepFailed = 17;
constexpr int kCrlStepFailed = 18;
// Comes with a nonzero ext when the certificate's validity texts cannot be read, and with ext
// still 0 when a text was read but does not convert to a time.
constexpr int kValidityUnreadable = 279;
// 12 means no attribute set could be obtained or parsed for the signer; 3 means the set parsed but
// holds no value for the requested OID.
constexpr int kNoAttributes = 12;
constexpr int kAttributeAbsent = 3;

// ext is optional for callers. Exports that take it write 0 first, so a code left from an earlier
// call is not mistaken for a new one.
void set_ext(int32_t* ext, int value) {
  if (ext) *ext = value;
}

// A CRL buffer of the library: the bytes and one zero byte after them.
uint8_t* new_crl(const uint8_t* bytes, size_t n) {
  // The extra byte also keeps the request nonzero for an empty CRL, so null here means only that
  // memory ran out. It must come from malloc, because FreeCRL releases it with free.
  auto* buffer = static_cast<uint8_t*>(std::malloc(n + 1));
  if (!buffer) return nullptr;
  // An empty vector may give a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (n) std::memcpy(buffer, bytes, n);
  buffer[n] = 0;
  return buffer;
}

// ext must not be null here or in crl_from_file: both write through it directly. GetCRLEx passes a
// local and copies it to the caller's optional ext.
int crl_from_directory(const char* url, const char* proxy, std::vector<uint8_t>& crl, int* ext) {
  TCertStore store;
  if (proxy && *proxy) {
    if (int rc = store.SetProxy(proxy)) {
      *ext = rc;
      return kCrlFailed;
    }
  }
  const uint8_t* der = nullptr;
  int length = 0;
  if (int rc = store.GetCrl(url, &der, &length)) {
    *ext = rc;
    return kCrlFailed;
  }
  // Copied while the store is still alive, so the result does not depend on the store's lifetime.
  crl.assign(der, der + length);
  return 0;
}

// An empty file is a success with an empty CRL: nothing is read, and got and crl.size() are both
// 0.
int crl_from_file(const char* path, std::vector<uint8_t>& crl, int* ext) {
  const std::string disk = platform::disk_path(path).string();
  struct stat st {};
  if (::stat(disk.c_str(), &st) != 0) {
    *ext = kExtVrfCrlFileMissing;
    return kCrlFailed;
  }
  std::FILE* f = std::fopen(disk.c_str(), "rb");
  if (!f) {
    *ext = kExtVrfCrlFileOpen;
    return kCrlFailed;
  }
  // The length goes back as a 32-bit count: a larger file is never read whole.
  const bool fits = st.st_size >= 0 && st.st_size <= INT32_MAX;
  crl.assign(fits ? static_cast<size_t>(st.st_size) : 0, 0);
  const size_t got = fits && !crl.empty() ? std::fread(crl.data(), 1, crl.size(), f) : 0;
  std::fclose(f);
  // A short read, for example when the file shrank after stat, is refused rather than returned
  // with a tail of zeros.
  if (!fits || got != crl.size()) {
    crl.clear();
    *ext = kExtVrfCrlFileRead;
    return kCrlFailed;
  }
  return 0;
}

// A provider session on the container; on failure ext gets the provider's
// own error word.
int open_container(TSCSP& session, const char* container, int32_t* ext) {
  const int rc = session.Open(container, nullptr, nullptr, nullptr, nullptr, false, false);
  // The error word is read from the session's context, so it has to be fetched before the session
  // goes away.
  if (rc) set_ext(ext, static_cast<int>(csp_provider_error(session.main_context())));
  return rc;
}

// Bytes the first DER element of `der` claims, header included; 0 when it
// does not fit in `length`.
size_t der_element_size(const uint8_t* der, size_t length) {
  if (length < 2) return 0;
  size_t header = 2;
  uint64_t content = der[1];
  // Below 0x80 the byte is the length itself: 30 05 claims 2 + 5 = 7 bytes. Otherwise its low
  // seven bits count the length bytes that follow: 30 82 01 0A gives n = 2, content 266, header 4,
  // so 270 bytes.
  if (content & 0x80) {
    const size_t n = content & 0x7F;
    // n of 0 is the indefinite form, which states no length. At most 4 length bytes keep the
    // 64-bit sum from overflowing, and all of them must be present before the loop reads them.
    if (n == 0 || n > 4 || length < 2 + n) return 0;
    content = 0;
    for (size_t i = 0; i < n; ++i) content = (content << 8) | der[2 + i];
    header += n;
  }
  return header + content <= length ? static_cast<size_t>(header + content) : 0;
}

}  // namespace

// handle, data and length are written only on success. handle and data then hold the same pointer,
// so FreeCRL on the handle also ends the life of data.
QUENBY_API int32_t GetCRLEx(CrlHandle* handle, int32_t mode, const char* source, const char* proxy_url,
                            const uint8_t** data, int32_t* length, int32_t* ext) {
  set_ext(ext, 0);
  if (!source || !*source || !handle || !data || !length) return kBadArguments;
  if (mode != 0 && mode != 1) return kBadArguments;
  std::vector<uint8_t> crl;
  int detail = 0;
  const int rc = mode == 0 ? crl_from_directory(source, proxy_url, crl, &detail) : crl_from_file(source, crl, &detail);
  if (rc) {
    set_ext(ext, detail);
    return rc;
  }
  uint8_t* buffer = new_crl(crl.data(), crl.size());
  if (!buffer) {
    set_ext(ext, kExtVrfNoMemory);
    return kCrlFailed;
  }
  *handle = buffer;
  *data = buffer;
  *length = static_cast<int32_t>(crl.size());
  return 0;
}

QUENBY_API int32_t GetCRL(CrlHandle* handle, int32_t mode, const char* source, const uint8_t** data,
                          int32_t* length, int32_t* ext) {
  return GetCRLEx(handle, mode, source, nullptr, data, length, ext);
}

QUENBY_API void FreeCRL(CrlHandle handle) { std::free(handle); }

// The CA step runs first and its failure skips the CRL step; when the CRL step fails, the CA step
// has already been carried out. Either half is left out when its input is missing, so a container
// with a null CRL sets the CA alone and returns 0.
QUENBY_API int32_t SetVerify(const char* container, const void* crl, int32_t length, int32_t check_signature,
                             int32_t* ext) {
  set_ext(ext, 0);
  TCrtVerify& verifier = process_crt_verify();
  if (container && *container) {
    if (int rc = verifier.SetCaContainer(container)) {
      set_ext(ext, rc);
      return kCaStepFailed;
    }
  }
  if (!crl || length <= 0) return 0;
  if (int rc = verifier.SetCrl(static_cast<const uint8_t*>(crl), length, check_signature)) {
    set_ext(ext, rc);
    return kCrlStepFailed;
  }
  return 0;
}

QUENBY_API int32_t ChkVerify(void) {
  TCrtVerify& verifier = process_crt_verify();
  return verifier.HasCa() == 1 && verifier.HasCrl() == 1 ? 1 : 0;
}

// A null list or a negative count reaches the verifier as count 0.
QUENBY_API int32_t SetPolicies(int32_t selector, const char* const* oids, int32_t count) {
  process_crt_verify().SetPolicies(selector, oids, oids && count > 0 ? count : 0);
  return 0;
}

// Gives out the address of the shared verifier that SetVerify and SetPolicies change, not a copy;
// the caller must not free it.
QUENBY_API void GetCrtVrf(void** verifier) {
  if (verifier) *verifier = &process_crt_verify();
}

QUENBY_API int32_t qGetCrtValidity(const char* container, int32_t type, int64_t* not_before, int64_t* not_after,
                                   void* /*reserved*/, int32_t* ext) {
  set_ext(ext, 0);
  if (type != 1 && type != 2) return kCspBadParams;
  std::vector<uint8_t> der;
  {
    // The inner block ends the provider session before parsing, which needs only the copied bytes.
    TSCSP session;
    if (int rc = open_container(session, container, ext)) return rc;
    uint32_t size = 0;
    // The first call, without a buffer, asks for the size; the second fetches the bytes. The
    // exported types 1 and 2 become the session's key numbers 0 and 1.
    if (int rc = session.GetCertificate(type - 1, nullptr, &size)) {
      set_ext(ext, static_cast<int>(csp_provider_error(session.main_context())));
      return rc;
    }
    if (size == 0) return kCspReadKeyParam;
    der.assign(size, 0);
    if (int rc = session.GetCertificate(type - 1, der.data(), &size)) {
      set_ext(ext, static_cast<int>(csp_provider_error(session.main_context())));
      return rc;
    }
    if (size == 0) return kCspReadKeyParam;
    // The second call may report fewer bytes than the first, and the parser must not see the
    // unused tail.
    der.resize(size);
  }
  TCertificate cert;
  if (int rc = cert.Parse(der.data(), static_cast<int>(der.size()))) {
    set_ext(ext, rc);
    return kCspBadParams;
  }
  char from[kValidityTextSize] = {}, to[kValidityTextSize] = {};
  if (int rc = cert.GetValidityText(from, to)) {
    set_ext(ext, rc);
    return kValidityUnreadable;
  }
  const auto start = asn1_time_to_time64(from);
  const auto end = asn1_time_to_time64(to);
  // Both ends must convert before either output is written, so a failure leaves the caller's
  // values untouched.
  if (!start || !end) return kValidityUnreadable;
  if (not_before) *not_before = *start;
  if (not_after) *not_after = *end;
  return 0;
}

QUENBY_API int32_t qGetCrtRequest(const char* container, int32_t type, void* /*reserved*/, uint8_t* buffer,
                                  int32_t* length, int32_t* ext) {
  set_ext(ext, 0);
  if (type != 1 && type != 2) return kCspBadParams;
  if (!buffer || !length || *length <= 0) return kCspBadParams;
  TSCSP session;
  if (int rc = open_container(session, container, ext)) return rc;
  // The buffer's size bounds what the session writes.
  uint32_t size = static_cast<uint32_t>(*length);
  // size enters as the buffer's capacity and returns as the blob's length. On failure the caller's
  // *length keeps its old value.
  if (int rc = session.MakeRequestBlob(type - 1, buffer, &size)) {
    set_ext(ext, static_cast<int>(csp_provider_error(session.main_context())));
    return rc;
  }
  *length = static_cast<int32_t>(size);
  return 0;
}

QUENBY_API int32_t qSetCrtToCont(const char* container, const uint8_t* certificate, int32_t length, int32_t* ext) {
  set_ext(ext, 0);
  if (!certificate || length <= 0) return kBadArguments;
  // The provider reads the certificate by its own DER length: it must lie
  // within the bytes given.
  if (der_element_size(certificate, static_cast<size_t>(length)) == 0) return kBadArguments;
  TSCSP session;
  if (int rc = open_container(session, container, ext)) return rc;
  // Key number 0 is tried first and 1 only if that fails. The first failure is dropped, so the
  // result and ext describe the second attempt.
  if (session.SetCertificate(0, certificate) == 0) return 0;
  if (int rc = session.SetCertificate(1, certificate)) {
    set_ext(ext, static_cast<int>(csp_provider_error(session.main_context())));
    return rc;
  }
  return 0;
}

QUENBY_API int32_t qGetCmsAttribute(const uint8_t* signed_data, int32_t length, const char* oid, char* buffer,
                                    int32_t* value_length) {
  if (!signed_data || length <= 0 || !buffer) return kBadArguments;
  // Cleared before the remaining checks, so later failures, including a value that is too long,
  // leave an empty text.
  buffer[0] = 0;
  if (!oid) return kBadArguments;
  TCMS cms;
  if (cms.Parse(signed_data, length) < 0) return kBadArguments;
  const int size = cms.GetSignerAttributesSize(0, 0);
  if (size <= 0) return kNoAttributes;
  std::vector<uint8_t> attributes(static_cast<size_t>(size));
  if (cms.GetSignerAttributes(0, 0, attributes.data()) < 0) return kNoAttributes;
  TPkcsAttributes set;
  if (set.Parse(attributes.data(), size) != 0) return kNoAttributes;
  const uint8_t* value = nullptr;
  int n = 0;
  if (set.GetValue(oid, 0, &value, &n) != 0) return kAttributeAbsent;
  // The longest accepted value, 1024 bytes, plus its zero exactly fills the 1025-byte buffer
  // callers must provide.
  if (n < 0 || n > QUENBY_CMS_ATTRIBUTE_MAX || (n > 0 && !value)) return kBadArguments;
  if (n) std::memcpy(buffer, value, static_cast<size_t>(n));
  buffer[n] = 0;
  // The value is copied as raw bytes and may contain zeros, so this count, not the terminator,
  // gives its true length.
  if (value_length) *value_length = n;
  return 0;
}

// Shares the results and buffer size of qGetCmsAttribute, but gives no length back: the caller
// relies on the terminating zero.
QUENBY_API int32_t qGetRequestTransID(const uint8_t* signed_data, int32_t length, char* buffer) {
  return qGetCmsAttribute(signed_data, length, kOidScepTransactionId, buffer, nullptr);
}
