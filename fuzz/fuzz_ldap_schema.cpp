// Directory schemas: a subschema entry loaded from bytes and its
// definitions parsed. The first byte chooses between the bytes as the
// whole DER list and the rest as one definition of a chosen kind (so the
// fuzzer works on the definition texts); the parser's error position is
// read to its end, so one outside the value shows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ldap/ldap_client.h"
#include "ldap/testing/ldap_script_server.h"

namespace {

const char* const kKinds[] = {"attributeTypes",    "objectClasses",   "matchingRules", "matchingRuleUse",
                              "dITStructureRules", "dITContentRules", "nameForms",     "ldapSyntaxes"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 16)) return 0;
  const uint8_t mode = data[0];
  std::string list(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode & 0x80) {
    const std::string kind = kKinds[mode & 7];
    using ldap_testing::tlv;
    list = tlv(0x30, tlv(0x30, tlv(0x04, kind) + tlv(0x31, tlv(0x04, list))));
  }
  quenby::TLDAPCLIENT client;
  if (client.LoadSchemaFromBuffer(reinterpret_cast<const uint8_t*>(list.data()), static_cast<int>(list.size())) != 0)
    return 0;
  quenby::LdapSchema* schema = nullptr;
  int code = 0;
  const char* where = nullptr;
  client.ParseSchema(&schema, &code, &where);
  if (where) {
    volatile size_t rest = std::strlen(where);
    (void)rest;
  }
  return 0;
}
