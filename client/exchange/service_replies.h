// The readers behind the handlers of the centre's service replies: the
// delivery-status text, the list of offered updates, the registry template,
// the address-book text and its merge into the address book, and the
// replacement of a program file with the old one kept in the day's backup
// folder. Pure functions on texts, plus the one file-system step; the
// handlers on the engine are in service_reply_handlers.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/home_tbl.h"
#include "exchange/service_request_text.h"
#include "rules/address_book.h"

// Attachment names the handlers act on, compared exactly.
inline constexpr char kStatusReplyFile[] = "Статус сообщения.txt";
// (kUpdateListFile, the update list requested from the update board, comes
// with the request texts.)
inline constexpr char kRegTemplateFile[] = "template.reg";
inline constexpr char kProgramUpdateFile[] = "Pelmora5.exe";
inline constexpr char kLibraryUpdateFile[] = "libquenby.dll";
inline constexpr char kSetupUpdateFile[] = "SetupPelmora5.exe";
inline constexpr char kBookReplyFile[] = "Адресная книга.txt";

// The address-book reply of a network without entries.
inline constexpr char kEmptyBookText[] = "Адресная книга пуста";
// The longest delivery-state string (the streq column).
inline constexpr size_t kDeliveryStateMax = 255;
// Reply texts larger than this are not read.
inline constexpr uint64_t kReplyTextMax = 16 * 1024 * 1024;
// A line of the registry template is read in pieces of this many characters.
inline constexpr size_t kRegLineMax = 255;

// ---- Delivery status ----

struct TStatusText {
  bool hasReference = false;
  std::string referens;  // at most 32 characters
  std::string state;     // "+" delivered, "D" deleted, "E" error, "?" undetermined
};

// Walks the status text's lines: the reference line, then the recipient
// lines counted by the first phrase each holds, until "Поиск завершен".
// The state groups the counts in the order + D E ?, cut at
// kDeliveryStateMax.
TStatusText ReadStatusText(std::string_view text);

// ---- Update list ----

// The records "name[version]", separated by CR LF, read from the end of the
// text towards its start: the last record comes first.
std::vector<TUpdList> ReadUpdateList(std::string_view text);

// ---- Registry template ----

// A registry export in UTF-16LE with its byte-order mark as settings-file
// text: one "[key path below HKEY_CURRENT_USER]" section per key and one
// "name=text" line per value (quotes removed), Windows-1251. None when the
// mark is missing or no line was kept.
std::optional<std::string> RegTemplateToIni(std::string_view bytes);

struct TRegSection {
  std::string path;  // key path below HKEY_CURRENT_USER
  std::vector<std::pair<std::string, std::string>> values;
};

// The sections of the settings-file text with their values, in order.
std::vector<TRegSection> ReadRegSections(std::string_view ini_text);

// True for the settings key (common::kSettingsKey) and the keys below it:
// the only keys a registry template may write.
bool InsideSettingsKey(std::string_view path);
// Values whose text never reaches the log: the proxy password and the
// traffic password's two forms.
bool SecretRegValue(std::string_view name);
// The proxy password is stored sealed, as the settings object keeps it.
bool SealedRegValue(std::string_view name);

// ---- Program files ----

// appDir + "backup\" + yyyymmdd (the local date of the time) + "\".
std::string BackupFolder(const std::string& app_dir, int64_t seconds);

struct TReplaceResult {
  bool ok = false;
  unsigned code = 0;  // the Windows error code of the failed step
};

// Puts the new file in place of target, the old one moved into backup_dir
// (made with its parents; an older copy there is replaced). The new file is
// first copied beside target and renamed in at the end, so on any failure
// target keeps its old content.
TReplaceResult ReplaceProgramFile(const std::filesystem::path& fresh, const std::filesystem::path& target,
                                  const std::filesystem::path& backup_dir);

// ---- Address book ----

struct TBookRecord {
  std::string dn;  // as the header gives it
  std::string name;
  std::string info;
};

struct TBookReply {
  bool empty = false;  // exactly kEmptyBookText
  std::vector<TBookRecord> records;
};

// Records of a header line "[DN]" (brackets optional) and five "key=value"
// lines, the first value the name, the second the information; what
// follows the fifth value up to the next "[" is skipped. A record cut short
// ends the reading.
TBookReply ReadBookReply(std::string_view text);

struct TBookMerge {
  int noted = 0;  // entries before the merge
  int known = 0;  // records that matched an entry
  int fresh = 0;  // records appended
  int Outdated() const { return noted > known ? noted - known : known - noted; }
};

// Every entry turns red (state 2); an entry whose DN (one trailing ";"
// dropped) equals a record's takes the record's name and information and
// turns black (0); a record that matches none is appended green (1) with
// id -1, so that SaveAB gives it the next free id.
TBookMerge MergeBookReply(TAddressBook& book, const std::vector<TBookRecord>& records);
