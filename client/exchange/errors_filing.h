// Files a failed received message into the Errors folder when the store
// operations' move could not. The message directory there may already hold
// the files of an earlier copy of the same reference (a sender's retry, or
// the store's), and the move never replaces a file. The files join that
// directory the way rows of one folder, day and reference share one: an
// identical file is shared, the package is kept as "<referens>.<id>.cms",
// and an attachment with other bytes under a name already there gets a
// name of its own, which its files_tbl row follows.
#pragma once
#include <string>

#include "foundation/vector_tree.h"

class TExchangeEngine;

// True when the row is in `errors` with all its files; false with the
// reason in `error`.
bool FileIntoErrors(TExchangeEngine& engine, TRecord& record, const TVectorTreeStruct& source,
                    const TVectorTreeStruct& errors, std::string& error);
