/*
 * Reads one signed attribute out of a CMS message through the crypto provider's hash object.
 * GetSignedAttribute checks the buffer, opens the context, gives the hash the message and the OID,
 * then asks for the size and the value; SignedAttributeText wraps the result in a string and frees
 * the raw buffer. The provider calls must keep this order, since the queries depend on the
 * parameters set before them.
 */
#include "gateway/signed_attribute.h"

#include <cstring>
#include <memory>

#include "foundation/settings.h"
#include "gateway/csp_binding.h"
#include "gateway/gateway_log.h"

namespace {

// The whole size of the DER element at the start of data, from its header;
// 0 when the header is malformed or does not fit in `length`. The provider
// reads the length from the header alone, so the buffer must hold it.
size_t DerElementSize(const uint8_t* data, size_t length) {
  // Tag numbers of 31 and above continue into further bytes and are refused, so the length is
  // known to start at the second byte.
  if (length < 2 || (data[0] & 0x1F) == 0x1F) return 0;
  uint64_t n = data[1];
  size_t header = 2;
  if (n & 0x80) {
    const size_t count = n & 0x7F;
    // A count of 0 is the indefinite form, which gives no size. At most four length bytes are
    // read, so n cannot overflow, and the last test keeps the reads and the subtraction below
    // within the buffer.
    if (count == 0 || count > 4 || length < 2 + count) return 0;
    n = 0;
    // The bytes 30 82 01 0A give count 2, n = 266 and header 4, so the element is 270 bytes and
    // length must be at least that.
    for (size_t i = 0; i < count; ++i) n = (n << 8) | data[2 + i];
    header += count;
  }
  if (n > length - header) return 0;
  return header + static_cast<size_t>(n);
}

bool Logged(bool ok, const char* failure, const char* success) {
  if (ok) {
    GwLog(false, 'I', 256, "%s", success);
  } else {
    // The provider's error is read right after the failed call, before another provider call could
    // replace it.
    GwLog(false, 'E', 256, "%s - %x", failure, CspLastError());
  }
  return ok;
}

}  // namespace

// The outputs are written on success alone, so callers must set them beforehand. The value is
// allocated with new[], belongs to the caller and has a closing zero that valueLength does not
// count.
void GetSignedAttribute(const uint8_t* cms, size_t cmsLength, const char* oid, char** value, int* valueLength) {
  if (cms == nullptr || oid == nullptr || value == nullptr || valueLength == nullptr || PReg == nullptr ||
      !CspBound() || DerElementSize(cms, cmsLength) == 0)
    return;
  const CspEntryPoints& f = Csp();
  const std::string container = "profile://" + PReg->LastClientCont;
  csp_prov_t context = 0;
  csp_hash_t hash = 0;
  // The chain stops at the first failed step, leaving later handles at 0, so the cleanup at the
  // end releases just what was created.
  if (Logged(f.CPAcquireContext(&context, container.c_str(), 0, nullptr), "error CPAcquireContext",
             "CPAcquireContext - OK") &&
      Logged(f.CPCreateHash(context, CSP_ALG_STREEBOG_256, 0, 0, &hash), "error CPCreateHash [CALG_VGR3411]",
             "CPCreateHash [CALG_VGR3411] - OK") &&
      Logged(f.CPSetHashParam(context, hash, CSP_HP_SIGNED_MESSAGE, cms, 0), "error CPSetHashParam",
             "CPSetHashParam - OK") &&
      Logged(f.CPSetHashParam(context, hash, CSP_HP_ATTRIBUTE_OID, reinterpret_cast<const uint8_t*>(oid), 0),
             "error CPSetHashParam", "CPSetHashParam - OK")) {
    uint32_t size = 0;
    uint32_t sizeLength = sizeof size;
    // A failing size query means the attribute is absent.
    if (f.CPGetHashParam(context, hash, CSP_HP_ATTRIBUTE_SIZE, reinterpret_cast<uint8_t*>(&size), &sizeLength, 0)) {
      std::unique_ptr<uint8_t[]> buffer(new uint8_t[kSignedAttributeMax]);
      // length goes in as the room offered and comes back as the bytes written; the cap keeps it
      // within the buffer when the attribute is larger.
      uint32_t length = size < kSignedAttributeMax ? size : kSignedAttributeMax;
      if (f.CPGetHashParam(context, hash, CSP_HP_ATTRIBUTE_VALUE, buffer.get(), &length, 0)) {
        char* out = new char[length + 1];
        std::memcpy(out, buffer.get(), length);
        out[length] = '\0';
        *value = out;
        *valueLength = static_cast<int>(length);
      } else {
        GwLog(false, 'E', 256, "error CPGetHashParam - %x", CspLastError());
      }
      GwLog(false, 'I', 256, "CPGetHashParam - OK");
    }
  }
  // The hash belongs to the context, so it is destroyed first.
  if (hash) f.CPDestroyHash(context, hash);
  if (context) f.CPReleaseContext(context, 0);
}

std::optional<std::string> SignedAttributeText(const uint8_t* cms, size_t cmsLength, const char* oid) {
  char* value = nullptr;
  int length = 0;
  GetSignedAttribute(cms, cmsLength, oid, &value, &length);
  // Null covers both an absent attribute and a failed call; an attribute of length 0 gives an
  // empty string instead.
  if (value == nullptr) return std::nullopt;
  std::unique_ptr<char[]> owned(value);
  // The explicit length keeps zero bytes inside the value, and owned frees the buffer even if
  // building the string throws.
  return std::string(value, static_cast<size_t>(length));
}
