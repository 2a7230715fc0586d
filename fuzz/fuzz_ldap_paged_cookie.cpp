// The paged-results control of a directory server's SearchResultDone and
// the cookie inside it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ldap/ldap_client.h"

namespace {

// Sets the input as a control's value in an otherwise fixed reply. The cookie is asked for only
// when the client returns 0. tlv writes a length from finished contents, so the message is built
// from the inside out.
std::string tlv(int tag, const std::string& contents) {
  std::string out(1, static_cast<char>(tag));
  const size_t n = contents.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    // Three length bytes follow, high byte first: 300 bytes of contents give 83 00 01 2C.
    out += static_cast<char>(0x83);
    out += static_cast<char>(n >> 16);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n);
  }
  return out + contents;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  const std::string value(reinterpret_cast<const char*>(data), size);
  // SearchResultDone (success) with the control's value taken from the input.
  const std::string control = tlv(0x30, tlv(0x04, "1.2.840.113556.1.4.319") + tlv(0x04, value));
  // The count 7 keeps the zero bytes, at which a plain C string would end.
  const std::string done = tlv(0x65, std::string("\x0A\x01\x00\x04\x00\x04\x00", 7));
  const std::string msg = tlv(0x30, std::string("\x02\x01\x01", 3) + done + tlv(0xA0, control));
  quenby::TLDAPCLIENT client;
  client.SetMessageIdForTesting(1, 0x65);
  if (client.ReadResponseBytes(reinterpret_cast<const uint8_t*>(msg.data()), static_cast<int>(msg.size()), nullptr,
                               nullptr) == 0) {
    std::vector<uint8_t> cookie;
    client.PagedCookie(cookie);
  }
  return 0;
}
