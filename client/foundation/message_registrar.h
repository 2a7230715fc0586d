// Registering a package file as a stored message: the main window's
// SaveFileToDB. The exchange engine implements it; the foundation's callers
// (the database and file reconciliation) reach it only through this
// interface.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vector_tree.h"

class IMessageRegistrar {
 public:
  virtual ~IMessageRegistrar() = default;

  // Turns the package file (read and copied, never moved or deleted) into a
  // message of the folder. mode 0 received, 1 own message; sources: the
  // attachments' source paths, or null to extract them from the package;
  // no_extract: the member list is not read; board_name: null for an
  // ordinary message. Returns the new record (the caller places it in the
  // model), or null when the database could not be opened or written.
  // A record whose package could not be opened has errorFlag set and no
  // messageDir (only a row in the Errors folder was written); errorFlag
  // with a messageDir means part of the package could not be stored.
  virtual std::unique_ptr<TRecord> SaveFileToDB(const std::string& package, TVectorTreeStruct* folder, int mode,
                                                const std::vector<std::string>* sources, bool no_extract,
                                                uint32_t send_time, const std::string* board_name) = 0;
};
