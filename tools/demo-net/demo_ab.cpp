// demo-ab GROUP NAME DN [NAME DN ...]
//
// Adds addressees to a demonstration user's address book, and a group of
// them, through the client's own address book, so the user can pick them
// as a user of the client does. Run with the user's environment (demo-net
// with BASE USER -- demo-ab ...): the book is the one of the work folder the
// client's settings choose there. Texts are UTF-8; an addressee whose DN is
// already in the book is left as it is. Exit status 0, 1 when the book
// could not be written, 2 for a bad command line.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/settings_keys.h"
#include "foundation/code_pages.h"
#include "foundation/settings.h"
#include "platform/registry.h"
#include "rules/address_book.h"

int main(int argc, char** argv) {
  if (argc < 4 || (argc - 2) % 2 != 0) {
    std::fprintf(stderr, "usage: demo-ab GROUP NAME DN [NAME DN ...]\n");
    return 2;
  }
  int status = 0;
  {
    TPReg settings;  // saves every value again when it goes
    PReg = &settings;
    {
      TAddressBook book;
      book.LoadAB();
      std::vector<std::string> dns;
      for (int i = 2; i + 1 < argc; i += 2) {
        auto entry = std::make_unique<TAddrBook>();
        entry->name = Utf8ToCodePage(argv[i], kCodePageClient);
        entry->dn = Utf8ToCodePage(argv[i + 1], kCodePageClient);
        dns.push_back(entry->dn);
        if (!book.CheckDuplicateAB(*entry, false)) book.addressees.push_back(std::move(entry));
      }
      book.RenumberNegativeIds();
      auto group = std::make_unique<TGroupBook>();
      group->name = Utf8ToCodePage(argv[1], kCodePageClient);
      group->id = book.groups.empty() ? 0 : book.groups.back()->id + 1;
      if (!book.CheckDuplicateGroup(*group)) {
        for (const auto& a : book.addressees)
          for (const std::string& dn : dns)
            if (a->dn == dn) group->members.push_back(a.get());
        book.groups.push_back(std::move(group));
      }
      if (!book.SaveAB()) {
        std::fprintf(stderr, "demo-ab: the address book could not be written\n");
        status = 1;
      }
    }
    PReg = nullptr;
  }
  // The settings object writes every value at its first start, the window's
  // tree width among them; that width is taken out again, so the demo
  // user's first window sizes its tree to the folder names, as on a machine
  // where the client never ran.
  platform::Registry::delete_value(platform::Hive::CurrentUser, std::string(common::kSettingsKey) + "MainForm\\",
                                   "pnTreeWidth");
  return status;
}
