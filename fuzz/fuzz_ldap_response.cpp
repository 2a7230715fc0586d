// Directory servers' responses: the message checks, the result fields,
// referrals, controls and the server's SASL credentials.
#include <cstddef>
#include <cstdint>

#include "ldap/ldap_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 20)) return 0;
  static const uint8_t kExpected[] = {0x61, 0x65, 0x67, 0x69, 0x6B, 0x6F, 0x78};
  quenby::TLDAPCLIENT client;
  // The first octet picks the awaited response and the message number.
  client.SetMessageIdForTesting(data[0] & 0x7F, kExpected[data[0] % sizeof kExpected]);
  quenby::LdapAttribute* entries = nullptr;
  int count = 0;
  client.ReadResponseBytes(data + 1, static_cast<int>(size - 1), &entries, &count);
  client.GetErrorText();
  client.GetMatchedDn();
  for (int i = 0; i < client.GetReferralCount(); ++i) client.GetReferral(i);
  for (int i = 0; i < client.GetControlCount(); ++i) {
    const char* oid;
    int critical, length;
    const uint8_t* value;
    client.GetControl(i, &oid, &critical, &value, &length);
  }
  return 0;
}
