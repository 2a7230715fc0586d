// data\group.tbl beside a small fixed ab.tbl: member counts and texts from
// the file never allocate or read beyond it.
#include <cstdlib>

#include "fuzz_client_ab_work.h"
#include "rules/address_book.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto dir = FuzzAbWorkFolder();
  static const uint8_t ab[] = {1, 0, 0, 0, 'a', 8, 0, 0, 0, 'C', '=', 'K', 'Z', ';', 'O', '=', 'A',
                               0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 0, 0, 0, 0};
  FuzzAbWrite(dir / "data" / "ab.tbl", ab, sizeof ab);
  FuzzAbWrite(dir / "data" / "group.tbl", data, size);
  TAddressBook book;
  book.LoadAB();
  for (const auto& g : book.groups)
    for (const TAddrBook* m : g->members)
      if (m != book.addressees.at(0).get()) std::abort();
  return 0;
}
