// The request objects' loaders on arbitrary bytes: a Name, an Extensions
// sequence and an attribute SET. What one accepts must encode to DER that
// its own check accepts again.
#include <cstdint>
#include <cstdlib>

#include "gateway/extensions.h"
#include "gateway/pkcs_attributes.h"
#include "gateway/rd_name.h"

namespace {
template <typename T>
void Load(const uint8_t* data, int length) {
  T object;
  if (object.Parse(data, length) != 0) return;
  const auto der = object.Encoded();
  if (T::Check(der.data(), static_cast<int>(der.size())) != 0) std::abort();
  object.FindAttribute("2.5.4.3");
}
template <>
void Load<TExtensions>(const uint8_t* data, int length) {
  TExtensions object;
  if (object.Parse(data, length) != 0) return;
  const auto der = object.Encoded();
  if (TExtensions::Check(der.data(), static_cast<int>(der.size())) != 0) std::abort();
  object.FindExtension("2.5.29.15");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const int length = static_cast<int>(size);
  Load<TRDName>(data, length);
  Load<TExtensions>(data, length);
  Load<TPkcsAttributes>(data, length);
  return 0;
}
