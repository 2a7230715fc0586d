// Certificates from outside: parse, call every getter, read every extension
// through TExtensions, size the TBS, and re-parse the encoding.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "x509/certificate.h"
#include "x509/extensions.h"

namespace {

// Reads the last byte of a range the certificate hands out by pointer, so a length running past
// its storage shows under a memory checker. The volatile sink keeps the compiler from dropping the
// read; null pointers and empty ranges are skipped.
void touch(const std::uint8_t* p, int length) {
  if (p && length > 0) {
    volatile std::uint8_t sink = p[length - 1];
    (void)sink;
  }
}

void read_extensions(const std::vector<std::uint8_t>& der) {
  quenby::TExtensions e;
  if (e.Parse(der.data(), static_cast<int>(der.size())) != 0) return;
  const char* const* list;
  int count;
  e.GetExtensionOids(&list, &count);
  e.GetCriticalOids(&list, &count);
  const int ski = e.GetSubjectKeyIdSize();
  // Zero is a valid size here and only a negative one skips the read. The extra byte keeps the
  // vector non-empty, since data() of an empty vector may be null.
  if (ski >= 0) {
    std::vector<std::uint8_t> out(static_cast<size_t>(ski) + 1);
    e.GetSubjectKeyId(out.data());
  }
  for (int part = 0; part < 3; ++part) {
    const int n = e.GetAuthorityKeyIdSize(part);
    if (n >= 0) {
      std::vector<std::uint8_t> out(static_cast<size_t>(n) + 1);
      // Once a part reports a size of 0 or more, reading that part has to succeed.
      if (e.GetAuthorityKeyId(part, out.data()) != 0) std::abort();
    }
  }
  std::uint8_t usage[4];
  e.GetKeyUsage(usage);
  int a, b;
  e.GetBasicConstraints(&a, &b);
  e.GetExtKeyUsage(&list, &count);
  e.GetCertificatePolicies(&list, &count);
  // list and count are reused by several getters, so this loop walks what they hold after the
  // policies call and reads the first character of each entry.
  for (int i = 0; i < count; ++i) touch(reinterpret_cast<const std::uint8_t*>(list[i]), 1);
  const int crl = e.GetCrlNumberSize();
  if (crl >= 0) {
    std::vector<std::uint8_t> out(static_cast<size_t>(crl) + 1);
    e.GetCrlNumber(out.data());
  }
  const int delta = e.GetDeltaCrlIndicatorSize();
  if (delta >= 0) {
    std::vector<std::uint8_t> out(static_cast<size_t>(delta) + 1);
    e.GetDeltaCrlIndicator(out.data());
  }
  e.GetReasonCode(&a);
  char hold[quenby::kHoldInstructionBuffer];
  e.GetHoldInstruction(hold);
  char date[quenby::kInvalidityDateBuffer];
  e.GetInvalidityDate(date);
  // Reading never changes what was loaded.
  if (e.Encoded() != der) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The limit of 1048576 bytes also keeps the casts of size to int lossless.
  if (size > 1 << 20) return 0;
  quenby::TCertificate c;
  if (c.Parse(data, static_cast<int>(size)) != 0) return 0;
  int version;
  c.GetVersion(&version);
  const std::uint8_t* p;
  int length;
  // The range is read at once, because p and length are overwritten by the later getters.
  if (c.GetSerialNumber(&p, &length) == 0) touch(p, length);
  std::uint32_t serial;
  c.GetSerialInt(&serial);
  const char *a, *b;
  c.GetSignatureAlgorithm(&a);
  std::vector<std::uint8_t> issuer(static_cast<size_t>(c.GetIssuerSize()) + 1);
  c.GetIssuer(issuer.data());
  std::vector<std::uint8_t> subject(static_cast<size_t>(c.GetSubjectSize()) + 1);
  c.GetSubject(subject.data());
  c.GetValidity(&a, &b);
  char from[quenby::kValidityTextSize], to[quenby::kValidityTextSize];
  c.GetValidityText(from, to);
  if (c.GetPublicKey(&a, &p, &length) == 0) touch(p, length);
  c.GetPublicKeyParams(&a, &b);
  if (c.GetIssuerUniqueId(&p, &length) == 0) touch(p, length);
  if (c.GetSubjectUniqueId(&p, &length) == 0) touch(p, length);
  const int ext_size = c.GetExtensionsSize();
  if (ext_size > 0) {
    // Exactly the reported size with no spare byte, so a longer write leaves the allocation. A
    // positive size also obliges GetExtensions to succeed.
    std::vector<std::uint8_t> ext(static_cast<size_t>(ext_size));
    if (c.GetExtensions(ext.data()) != 0) std::abort();
    read_extensions(ext);
  }
  int sig_size = 0;
  // The first call has no buffer and only asks for the size; the second passes that size back in
  // with the buffer. sig_size starts at 0, so the allocation stays valid if the first call leaves
  // it alone.
  c.CopySignatureValue(nullptr, &sig_size);
  std::vector<std::uint8_t> sig(static_cast<size_t>(sig_size) + 1);
  c.CopySignatureValue(sig.data(), &sig_size);
  std::vector<std::uint8_t> tbs(static_cast<size_t>(c.GetTbsSize()));
  c.GetTbs(tbs.data());
  std::vector<std::uint8_t> der(static_cast<size_t>(c.GetSize()));
  c.Encode(der.data());
  quenby::TCertificate again;
  again.Parse(der.data(), static_cast<int>(der.size()));
  return 0;
}
