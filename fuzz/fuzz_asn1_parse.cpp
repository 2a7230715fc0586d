// DER/BER input through the tree: check, parse, read every node, encode
// (plain and segmented), and parse the encoding again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "asn1/der_tree.h"

namespace {

// `path` is shared by the whole recursion; each push is undone after the call, so it names the
// current node again for the next child.
void read_all(quenby::TASN1& t, std::vector<int>& path, int depth) {
  int tag, count, length;
  const std::uint8_t* value;
  if (quenby::asn1_get_at(t, &tag, &count, &length, &value, path) != 0) std::abort();
  if (value && length > 0) {
    // The volatile read keeps the access from being optimised away, so a sanitizer can notice a
    // length that runs past the buffer.
    volatile std::uint8_t sink = value[length - 1];
    (void)sink;
  }
  if (depth > 200) std::abort();
  for (int i = 0; i < count; ++i) {
    path.push_back(i);
    read_all(t, path, depth + 1);
    path.pop_back();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The cap of 1 MiB also keeps the size within int.
  if (size > 1 << 20) return 0;
  const int n = static_cast<int>(size);
  quenby::TASN1 t(0x30);
  t.CheckDer(data, n);
  if (quenby::asn1_parse(&t, data, n, quenby::ASN1_PATH_END) == 0) {
    std::vector<int> path;
    read_all(t, path, 0);
    std::vector<std::uint8_t> der = t.Encoded();
    quenby::TASN1 again(0x30);
    // What the tree encodes must pass its own check and parse again; any failure aborts.
    if (again.CheckDer(der.data(), static_cast<int>(der.size())) != 0) std::abort();
    if (quenby::asn1_parse(&again, der.data(), static_cast<int>(der.size()), quenby::ASN1_PATH_END) != 0) std::abort();
    t.SetSegmented(true);
    std::vector<std::uint8_t> seg = t.Encoded();
    quenby::TASN1 back(0x30);
    // The result is ignored here, so this segmented round trip only looks for crashes.
    quenby::asn1_parse(&back, seg.data(), static_cast<int>(seg.size()), quenby::ASN1_PATH_END);
  }
  // These calls take the raw input even when the parse above failed.
  quenby::TASN1 holder(0x30);
  quenby::asn1_attach_der(&holder, data, n, quenby::ASN1_PATH_END);
  int tag, length;
  quenby::asn1_read_header(data, &tag, &length, data + size);
  return 0;
}
