// Helpers shared by the LDAP client's source files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "asn1/der_tree.h"
#include "ldap/ldap_client.h"

namespace quenby {

struct LdapSchema;

// The value of an INTEGER or ENUMERATED node (1 to 8 content octets, two's
// complement); false for any other length.
bool ldap_integer(const Asn1Node* node, std::int64_t& value);
// Attribute names of a list text: pieces between ",", ";" and blanks.
std::vector<std::string> ldap_attribute_list(const char* text);
// The attributes whose values are texts in the 8-bit code page.
bool ldap_is_text_attribute(const char* type);
void ldap_schema_release(LdapSchema& schema);

// Marks a call in progress, so that Abort from another thread leaves the
// closing to the caller's thread.
class LdapBusy {
 public:
  explicit LdapBusy(TLDAPCLIENT& c) : c_(c) { ++c_.busy_; }
  ~LdapBusy() { --c_.busy_; }

 private:
  TLDAPCLIENT& c_;
};

}  // namespace quenby
