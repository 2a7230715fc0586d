// Search results from directory servers: entries taken apart into
// attributes and values (with the code-page conversion of the name
// attributes) and search references.
#include <cstddef>
#include <cstdint>

#include "ldap/ldap_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  quenby::TLDAPCLIENT client;
  client.SetMessageIdForTesting(1, 0x65);
  quenby::LdapAttribute* entries = nullptr;
  int count = 0;
  // The message frame is fixed, so the fuzzer works on the entry itself.
  std::vector<uint8_t> msg;
  const size_t body = 3 + size;
  msg.push_back(0x30);
  if (body < 0x80) {
    msg.push_back(static_cast<uint8_t>(body));
  } else {
    msg.push_back(0x83);
    msg.push_back(static_cast<uint8_t>(body >> 16));
    msg.push_back(static_cast<uint8_t>(body >> 8));
    msg.push_back(static_cast<uint8_t>(body));
  }
  msg.insert(msg.end(), {0x02, 0x01, 0x01});
  msg.insert(msg.end(), data, data + size);
  if (client.ReadResponseBytes(msg.data(), static_cast<int>(msg.size()), &entries, &count) == -1) {
    unsigned sum = 0;
    for (int i = 0; i < count; ++i) {
      for (const char* t = entries[i].type; *t; ++t) sum += static_cast<unsigned char>(*t);
      for (int j = 0; j < entries[i].value_count; ++j)
        if (entries[i].values[j].length) sum += entries[i].values[j].bytes[entries[i].values[j].length - 1];
    }
    (void)sum;
  }
  return 0;
}
