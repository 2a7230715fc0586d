// The intake journal of the receive run. The library writes the store's
// receipt inside its copy, and the store then hands the package over and
// deletes it; from there on the copy in data\files\temp\ is the only one.
// So each package the run takes has a small record in data\files\intake\,
// named as the package's store name, that says how far it got:
//
//   copying     the copy was started; the receipt may or may not be out
//   receipted   the copy ended and the store has its receipt
//   registered  the message is registered (its row id, and whether it
//               failed and so belongs in Errors)
//
// A run that is cut short (a crash, a kill) leaves the record and the copy
// behind; the next run, or the program's start, finishes them. A record is
// written to a temporary name, synced and renamed, so a crash leaves the
// old record or the new one, never half of one.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace receive_intake {

enum class Stage { kCopying, kReceipted, kRegistered };

struct Entry {
  std::string name;   // the package's store name (one path component)
  Stage stage = Stage::kCopying;
  uint32_t time = 0;  // the listing's time of the package
  uint32_t id = 0;    // the message row, once registered
  bool failed = false;  // the registration failed: the row belongs in Errors
};

// <work>data\files\intake\ (work ends in "\").
std::string Folder(const std::string& work);

// Writes the record of a package; false when it could not be written.
bool Mark(const std::string& work, const Entry& entry);
// Removes the record of a package.
void Clear(const std::string& work, const std::string& name);
// The records present, in name order; unreadable ones are left out.
std::vector<Entry> List(const std::string& work);

// Makes a file's bytes durable (fsync); false when it cannot be opened or
// synced.
bool SyncFile(const std::string& path);

// Named points of the run at which a test may stop the process
// ("received": the receipt is out and nothing is registered yet;
// "registering": inside a registration, a message row and a files row
// written, the attachment not yet stored; "registered": the registration
// ended, nothing after it done; "handled": one package done).
using Probe = void (*)(const char* point);
void SetProbe(Probe probe);
void Reach(const char* point);

}  // namespace receive_intake
