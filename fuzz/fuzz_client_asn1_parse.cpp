// The client's DER tree on arbitrary bytes: the check, then a parse at the
// root and as a new child. What a parse accepts must encode to DER that the
// check accepts again.
#include <cstdint>
#include <cstdlib>

#include "gateway/asn1_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const int length = static_cast<int>(size);
  TASN1 tree(0x30);
  const int checked = tree.CheckDer(data, length);
  if (asn1_parse(&tree, data, length, ASN1_PATH_END) == 0) {
    const auto der = tree.Encoded();
    TASN1 again(0x30);
    if (again.CheckDer(der.data(), static_cast<int>(der.size())) != 0) std::abort();
  }
  TASN1 holder(0x30);
  if (asn1_attach_der(&holder, data, length, ASN1_PATH_END) == 0) {
    const auto der = holder.Encoded();
    if (holder.CheckDer(der.data(), static_cast<int>(der.size())) != 0) std::abort();
  } else if (checked == 0) {
    std::abort();  // what the check accepts always parses
  }
  return 0;
}
