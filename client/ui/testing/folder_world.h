// A client run over a message database with messages and their attachment
// files, for the tests of the folder tree and the attachment list.
#pragma once
#include <QTreeWidgetItemIterator>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "foundation/settings.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"
#include "ui/folder_tree_view.h"
#include "ui/frm_main.h"
#include "ui/testing/client_world.h"

namespace client_testing {

class FolderWorld {
 public:
  static constexpr int kInbox = 4, kSent = 6, kDeleted = 7;  // folders_tbl ids of a new database

  FolderWorld() {
    { Tfrm_main first; }  // makes the database
  }

  std::filesystem::path Db() const { return world.app() / "data" / "db_pelmora.qdb"; }

  std::string Sql(const std::string& script) const {
    std::string out;
    EXPECT_EQ(testing_support::run_program({"sqlite3", Db().string(), script}, &out), 0) << out;
    return out;
  }

  // A message of folder (its files folder name) with its
  // attachments stored beside it.
  void AddMessage(int folder, const std::string& folder_dir, const std::string& ref, int daterecv, int read,
                  const std::vector<std::pair<std::string, std::string>>& files,
                  const std::string& sender = "C=KZ,O=Bank,CN=Ivanov") {
    Sql("insert into msgs_tbl (parentid, referens, send_from, daterecv, datesend, read, size, comment) values (" +
        std::to_string(folder) + ", '" + ref + "', '" + sender + "', " + std::to_string(daterecv) + ", " +
        std::to_string(daterecv) + ", " + std::to_string(read) + ", 100, 'subject " + ref + "');");
    const auto dir = world.app() / "data" / "files" / platform::disk_path(folder_dir) / "00000000" / ref;
    std::filesystem::create_directories(dir);
    for (const auto& [name, content] : files) {
      Sql("insert into files_tbl (parentid, fname, fsize) select id, '" + name + "', " +
          std::to_string(content.size()) + " from msgs_tbl where referens='" + ref + "';");
      if (name.find('/') == std::string::npos) testing_support::write_file(dir / name, content);
    }
  }

  ClientWorld world;
};

// The tree item whose folder has the role (the first one, main database).
inline QTreeWidgetItem* FolderItem(Tfrm_main& frm, int treeid) {
  for (QTreeWidgetItemIterator it(frm.FolderTree()); *it; ++it) {
    TVectorTreeStruct* folder = FolderOfItem(*it);
    if (folder && folder->treeid == treeid) return *it;
  }
  return nullptr;
}

inline TVectorTreeStruct* FolderOf(QTreeWidgetItem* item) { return FolderOfItem(item); }

// The references of the list's rows in their order.
inline std::vector<std::string> ListedRefs(Tfrm_main& frm) {
  std::vector<std::string> refs;
  for (int row = 0; row < frm.MessageList()->Model()->ItemCount(); ++row)
    if (const TRecord* r = frm.MessageList()->Model()->RecordAt(row)) refs.push_back(r->referens);
  return refs;
}

// Lets the certificate checks pass.
inline void UsableCertificates() {
  PReg->EXCHState = 100;
  PReg->SIGNState = 100;
  PReg->NewCertsPending = false;
}

}  // namespace client_testing
