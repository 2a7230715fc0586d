// Test helper of the folder rules: one value read from the message
// database of a tree world.
#pragma once
#include <string>

#include "foundation/testing/tree_world.h"

namespace folder_testing {

// The first column of the first row, "" without a row.
inline std::string QueryOne(tree_fakes::TreeWorld& w, const std::string& sql, SqlValues values = {}) {
  std::string out;
  w.WithDb(tree_fakes::kMainDb, [&](Tsqlite& db) {
    sqlite3_stmt* stmt = nullptr;
    db.First(stmt, sql, values);
    if (stmt && db.Step(stmt) == SQLITE_ROW) out = db.ColumnText(stmt, 0);
    db.Finalize(stmt);
  });
  return out;
}

}  // namespace folder_testing
