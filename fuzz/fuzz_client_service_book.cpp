// The address-book text of the centre's address-book reply, merged into a
// small book in memory: every record is either known or appended, states
// stay 0, 1 or 2.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "exchange/service_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const TBookReply reply = ReadBookReply(std::string_view(reinterpret_cast<const char*>(data), size));
  if (reply.empty && !reply.records.empty()) std::abort();
  TAddressBook book;
  for (const char* dn : {"C=KZ;O=A;CN=x;", "C=KZ;O=A;CN=y", "C=KZ;O=A"}) {
    auto a = std::make_unique<TAddrBook>();
    a->dn = dn;
    a->id = static_cast<int32_t>(book.addressees.size()) * 7;
    book.addressees.push_back(std::move(a));
  }
  const TBookMerge m = MergeBookReply(book, reply.records);
  if (m.noted != 3 || m.known + m.fresh != static_cast<int>(reply.records.size())) std::abort();
  if (book.addressees.size() != static_cast<size_t>(3 + m.fresh)) std::abort();
  for (const auto& a : book.addressees)
    if (a->state < 0 || a->state > 2) std::abort();
  return 0;
}
