// A temporary work folder with a message database and a tree model bound to
// recording fakes of the main window.
#pragma once
#include <cstdio>
#include <string>

#include "foundation/db_lock.h"
#include "foundation/sqlite.h"
#include "foundation/testing/db_testing.h"
#include "foundation/testing/tree_fakes.h"
#include "foundation/vector_tree.h"

namespace tree_fakes {

inline constexpr char kMainDb[] = "data\\db_pelmora.qdb";

// A valid message reference made from a number.
inline std::string Ref(unsigned n) {
  char text[40];
  std::snprintf(text, sizeof text, "%032u", n);
  return text;
}

class TreeWorld {
 public:
  TreeWorld() : tree(&view, &columns, TTreeServices{&sqlite, &lock, &window, &settings}) {
    settings.work = world.reg().workDir;
    sqlite.CheckTables(kMainDb);
    sqlite.Close();
  }

  // Runs statements on an open database (opened and closed around).
  template <typename F>
  void WithDb(const std::string& db_name, F f) {
    sqlite.Open(db_name);
    f(sqlite);
    sqlite.Close();
  }

  // One message; subject and sender are UTF-8 as stored.
  uint32_t Add(Tsqlite& db, uint32_t folder, const std::string& referens, const std::string& subject,
               int64_t datecreate, int read = 0, const std::string& send_from = "") {
    db.Exec("insert into msgs_tbl (parentid, referens, comment, datecreate, read, send_from) values (?,?,?,?,?,?)",
            {folder, referens, subject, static_cast<long long>(datecreate), read, send_from});
    return db.LastInsertRowId();
  }

  // count messages in a folder, subjects "s<i>" and references Ref(base + i).
  void AddMany(uint32_t folder, int count, unsigned base = 0) {
    WithDb(kMainDb, [&](Tsqlite& db) {
      db.Exec("begin");
      for (int i = 0; i < count; ++i)
        Add(db, folder, Ref(base + static_cast<unsigned>(i)), "s" + std::to_string(count - i), 1000 + i);
      db.Exec("commit");
    });
  }

  db_testing::DbWorld world;
  FakeSettings settings;
  Tsqlite sqlite;
  TDbLock lock{100};
  FakeWindow window;
  FakeColumns columns;
  FakeTreeView view;
  TVectorTree tree;
};

}  // namespace tree_fakes
