// The packed data container (".dat"): a tree of folders and files, and at
// most one archive database, in one file or a chain of volumes. Both
// programs write and read it through ExportToArch and ImportFromArch; where
// they differ is a profile option.
//
// Format: records with no header, checksum or end marker, integers 32-bit
// little-endian, names Windows-1251 without a terminating zero:
//   kind (0 directory, 1 file, 2 archive database, 3 next volume),
//   name length (at most 511), name,
//   for kinds 1 and 2: data length, data.
// Paths handed in and out are the programs' own: Windows-1251 with "\"
// between levels (platform/paths.h turns them into disk paths).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/dat_sink.h"

namespace common {

enum DatKind : uint32_t { kDatDirectory = 0, kDatFile = 1, kDatDatabase = 2, kDatContinuation = 3 };

// A volume is continued before a file that would take it past this size.
inline constexpr uint64_t kDatVolumeLimit = 524288000;  // 500 MiB
// Names longer than this are damage: readers hold them in 512 bytes.
inline constexpr uint32_t kDatMaxName = 511;
// Data lengths are 32-bit.
inline constexpr uint64_t kDatMaxData = 0xFFFFFFFFull;

enum class DatProfile {
  kClient,          // settings export and import
  kArchiveManager,  // archive run, validation and connecting
};

struct DatOptions {
  DatProfile profile = DatProfile::kClient;
  // Where texts go; none: nowhere.
  IDatSink* sink = nullptr;
  // The reader's message boxes are shown only on the window thread;
  // elsewhere their texts are logged and shown as red bold lines.
  bool on_window_thread = true;
  // The volume limit (the real one unless a test makes it smaller).
  uint64_t volume_limit = kDatVolumeLimit;
  // Archive manager's writer: the staging folder (program path ending with
  // "\") into which each file is copied before it is packed.
  std::string staging_folder;
  // Archive manager's writer: when set, each packed file's source path is
  // added here (the collect option).
  std::vector<std::string>* packed_files = nullptr;
  // Tests: bytes free for the caller on a destination's volume, and the
  // wait before the writer's retry.
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> free_space;
  std::function<void(unsigned ms)> sleep_ms;
};

// Packs the entries of source_folder (ending with "\") behind one directory
// record name_prefix (ending with "\"), each entry named name_prefix + its
// name, appending to the volume named in `container` and walking
// sub-folders with the declared count plus one. When it starts a new volume
// it writes that volume's path into `container`. declared_count above 0 is
// logged against the number of files found. Returns 1, 0 when a file could
// not be staged, read or buffered (or on an unexpected error), -1 (archive
// manager) when the volume could not be opened; a sub-folder's result is
// not taken into it.
int ExportToArch(std::string_view source_folder, std::string_view name_prefix, std::string& container,
                 int declared_count, const DatOptions& options);

// A record name that a reader accepts, compared without a leading "\".
struct DatNameRule {
  enum Match {
    kExact,    // the name itself
    kBelow,    // the name (a folder, ending with "\") or anything below it
    kDatabase  // one "<file>.qdb" directly in the folder
  };
  unsigned kinds;  // bits 1 << kind of the records it admits
  std::string_view name;
  Match match;
};

// What connecting and validating an archive accept: "data\files\...",
// "data\logs\...", the directory "data\arch\" and the database record
// "data\arch\<file>.qdb".
std::span<const DatNameRule> ArchiveNameRules();
// What the settings export writes: the directories "data\" and
// "PelmoraArchive\", anything below "data\", "PelmoraArchive\data\...",
// "PelmoraArchive\logs\..." and "PelmoraArchive\archs.ini".
std::span<const DatNameRule> SettingsNameRules();

// Whether a record of this kind (directory, file or database) and name is
// one the rules admit and made of single path components: what the reader
// checks before it writes anything for a record.
bool DatNameAdmitted(uint32_t kind, std::string_view name, std::span<const DatNameRule> rules);

// Unpacks the container whose first volume `container` names into
// destination (ending with "\"); at each continuation `container` is set to
// the next volume. Records whose names the rules do not admit are damage.
// Returns the profile's result: the client "\data\arch\" plus the file name
// of the last database stored, the archive manager the stored database's
// relative name; empty on failure (and for the archive manager when no
// database record was met).
std::string ImportFromArch(std::string_view destination, std::string& container,
                           std::span<const DatNameRule> allowed, const DatOptions& options);

// The volume after `current` (a program path): the client replaces the
// extension by ".01", ".02", ...; the archive manager reads the file name
// as stem "_" number ".dat" and counts on; each takes the first name whose
// file does not exist.
std::string NextVolumeName(std::string_view current, DatProfile profile);

// The archive run's last step: appends to the volume a directory record
// `folder` and the database record folder + file name with the bytes of
// database (a program path), streamed in 1 MiB blocks. The database is
// opened and measured before anything is written; a failure while copying
// leaves its record incomplete (the container is then failed as a whole).
struct DatAppendResult {
  enum Status {
    kOk,
    kDatabaseNotRead,   // error: of the database
    kDatabaseTooLarge,  // 4 GiB or more: the format cannot hold it
    kVolumeNotOpened,   // error: of the volume
    kWriteFailed        // error: of the volume
  } status = kOk;
  unsigned error = 0;
};
DatAppendResult AppendDatabaseRecord(std::string_view volume, std::string_view folder, std::string_view database);

// One record as it stands in a container, for listing.
struct DatRecordInfo {
  uint32_t kind = 0;
  std::string name;
  uint64_t data_length = 0;  // kinds 1 and 2
  std::string volume;        // the volume it is in
};
// Reads the records from the first volume on, following continuations,
// without writing anything. False with a reason when the container is
// damaged or a volume is missing; the records before stay listed.
bool ListDatRecords(std::string_view container, const std::function<void(const DatRecordInfo&)>& each,
                    std::string* reason);

}  // namespace common
