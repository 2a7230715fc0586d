// data\ab.tbl as found on disk: the load must stay bounded by the file and
// keep its invariants (ids of 0 or more after renumbering).
#include <cstdlib>

#include "fuzz_client_ab_work.h"
#include "rules/address_book.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto dir = FuzzAbWorkFolder();
  FuzzAbWrite(dir / "data" / "ab.tbl", data, size);
  std::filesystem::remove(dir / "data" / "group.tbl");
  TAddressBook book;
  book.LoadAB();
  for (const auto& a : book.addressees)
    if (a->id < 0 && book.MaxAddresseeId() != INT32_MAX) std::abort();
  return 0;
}
