// ImportABFile on an arbitrary ".qab" text merged into a small book.
#include <cstdlib>

#include "fuzz_client_ab_work.h"
#include "rules/address_book.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Larger inputs are skipped before any file is written.
  if (size > 65536) return 0;
  const auto dir = FuzzAbWorkFolder();
  static const uint8_t ab[] = {1, 0, 0, 0, 'a', 8, 0, 0, 0, 'C', '=', 'K', 'Z', ';', 'O', '=', 'A',
                               0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 0, 0, 0, 0};
  FuzzAbWrite(dir / "data" / "ab.tbl", ab, sizeof ab);
  // The work folder lasts for the whole process, so a group table left by an earlier run would
  // otherwise be loaded with this book.
  std::filesystem::remove(dir / "data" / "group.tbl");
  FuzzAbWrite(dir / "in.qab", data, size);
  TAddressBook book;
  book.LoadAB();
  book.ImportABFile(dir / "in.qab");
  // Groups hold raw pointers to entries held by addressees. After the merge each member must match
  // an entry by address; an equal copy elsewhere does not count.
  for (const auto& g : book.groups)
    for (const TAddrBook* m : g->members) {
      bool found = false;
      for (const auto& a : book.addressees) found = found || a.get() == m;
      if (!found) std::abort();
    }
  return 0;
}
