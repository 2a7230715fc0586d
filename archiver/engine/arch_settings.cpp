/*
 * Keeps the archiving options in memory and mirrors them in the registry under the user's settings
 * key. Two tables tie value names to members, so loading and saving are loops that convert between
 * stored text and the member's type. The text last read or written is remembered, which lets a
 * save pass over values this object has not changed. ioMu_ covers a whole load or save and mu_ the
 * values; where both are needed, ioMu_ is taken first. Constructing the object loads, clears a
 * leftover run flag and saves; destroying it saves again.
 */
#include "archiver/engine/arch_settings.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

#include "archiver/engine/arch_log.h"
#include "common/settings_keys.h"
#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/registry.h"

using platform::Hive;
using platform::Registry;

namespace archiver {
namespace {

using Member = std::variant<int ArchSettings::*, bool ArchSettings::*, std::string ArchSettings::*>;

// Ties a registry value name to the member that holds it. The type of the member pointer selects
// the conversion in Assign and TextOf, so a new int, bool or string setting needs only table
// entries.
struct Field {
  const char* name;
  Member member;
};

// Read in this order; SynchIsRunning is only read (the client writes it),
// LocalPath only written.
const Field kReadOrder[] = {
    {common::kLSPath, &ArchSettings::LSPath},
    {common::kAutoArch, &ArchSettings::AutoArch},
    {kArchErr, &ArchSettings::ArchErr},
    {kArchUnread, &ArchSettings::ArchUnread},
    {kSync, &ArchSettings::Sync},
    {common::kStatus, &ArchSettings::Status},
    {kAutoArchPeriod, &ArchSettings::AutoArchPeriod},
    {kAutoArchMonth, &ArchSettings::AutoArchMonth},
    {kAutoArchDay, &ArchSettings::AutoArchDay},
    {kAutoArchWeek, &ArchSettings::AutoArchWeek},
    {kAutoArchTime, &ArchSettings::AutoArchTime},
    {kAutoArchNextTime, &ArchSettings::AutoArchNextTime},
    {kAutoArchDelta, &ArchSettings::AutoArchDelta},
    {kAutoArchPath, &ArchSettings::AutoArchPath},
    {common::kArchIsRunning, &ArchSettings::ArchIsRunning},
    {common::kSynchIsRunning, &ArchSettings::SynchIsRunning},
};

// Written in this order; ArchIsRunning has its own rule.
const Field kWriteOrder[] = {
    {kLocalPath, &ArchSettings::LocalPath},
    {common::kAutoArch, &ArchSettings::AutoArch},
    {kArchErr, &ArchSettings::ArchErr},
    {kArchUnread, &ArchSettings::ArchUnread},
    {kSync, &ArchSettings::Sync},
    {common::kStatus, &ArchSettings::Status},
    {common::kArchIsRunning, &ArchSettings::ArchIsRunning},
    {kAutoArchPeriod, &ArchSettings::AutoArchPeriod},
    {kAutoArchMonth, &ArchSettings::AutoArchMonth},
    {kAutoArchDay, &ArchSettings::AutoArchDay},
    {kAutoArchWeek, &ArchSettings::AutoArchWeek},
    {kAutoArchTime, &ArchSettings::AutoArchTime},
    {kAutoArchNextTime, &ArchSettings::AutoArchNextTime},
    {kAutoArchDelta, &ArchSettings::AutoArchDelta},
    {kAutoArchPath, &ArchSettings::AutoArchPath},
    {common::kLSPath, &ArchSettings::LSPath},
};

// A query into a 1024-byte buffer: longer texts do not fit and fail.
constexpr size_t kQueryBuffer = 1024;

// Numbers are read leniently: "abc" gives 0 or false, and any nonzero number makes a bool true.
void Assign(ArchSettings& s, const Member& m, const std::string& text) {
  std::visit(
      [&](auto member) {
        using T = std::remove_reference_t<decltype(s.*member)>;
        if constexpr (std::is_same_v<T, int>) s.*member = LeadingNumber(text);
        else if constexpr (std::is_same_v<T, bool>) s.*member = LeadingNumber(text) != 0;
        else s.*member = text;
      },
      m);
}

// The text form is also what a save compares. A bool stored as the text "7" loads as true but
// gives "1" here, so the next save rewrites it.
std::string TextOf(const ArchSettings& s, const Member& m) {
  return std::visit(
      [&](auto member) -> std::string {
        using T = std::remove_cv_t<std::remove_reference_t<decltype(s.*member)>>;
        if constexpr (std::is_same_v<T, int>) return std::to_string(s.*member);
        else if constexpr (std::is_same_v<T, bool>) return s.*member ? "1" : "0";
        else return s.*member;
      },
      m);
}

// The result points into the given vector and is valid only as long as that vector lives
// unchanged. Names match without regard to case, null means not present.
const platform::RegValue* Find(const std::vector<std::pair<std::string, platform::RegValue>>& values,
                               std::string_view name) {
  for (const auto& [n, v] : values)
    if (platform::cp1251_iequal(n, name)) return &v;
  return nullptr;
}

// The value as the text query gives it; a dword counts as its number.
std::optional<std::string> QueryText(const platform::RegValue& v) {
  if (v.type == platform::RegType::String) {
    std::string text = v.data.substr(0, v.data.find('\0'));
    // The terminating zero needs a place too: 1023 characters fit, 1024 do not.
    if (text.size() + 1 > kQueryBuffer) return std::nullopt;
    return text;
  }
  if (v.type == platform::RegType::Dword && v.data.size() == 4) {
    uint32_t n = 0;
    // The bytes are stored lowest first, so the loop starts at the last one: 01 02 00 00 becomes
    // 0x0201 = 513.
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.data[static_cast<size_t>(i)]);
    return std::to_string(n);
  }
  return std::nullopt;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The system's machine identifier, when the machine hive has no MachineGuid.
std::optional<std::string> SystemMachineId() {
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file);
    std::string id;
    // A file that is missing or has an empty first line lets the next one be tried.
    if (in && std::getline(in, id) && !id.empty()) return id;
  }
  return std::nullopt;
}

// errno keeps old values after a successful call, so callers set it to 0 before the registry call.
// 300 stands in when no code is known, so that a failure is not reported as 0.
unsigned LastError() {
  const unsigned code = errno ? platform::win_error_from_errno(errno) : 0;
  return code ? code : 300;
}

}  // namespace

int LeadingNumber(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t v = 0;
  // Digits stop being added once the value exceeds the 32-bit maximum, which keeps the 64-bit sum
  // from overflowing on long texts. "20000000000" grows past the limit with its last digit and is
  // then cut to 2147483647.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    if (v <= std::numeric_limits<int32_t>::max()) v = v * 10 + (text[i] - '0');
  // The sign is applied before the limits are checked, so -2147483648 can be reached exactly.
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int>(v);
}

bool IsDriveFormPath(std::string_view path) {
  if (path.size() < 2 || path.size() > 3) return false;
  const unsigned char letter = static_cast<unsigned char>(path[0]);
  // isalpha depends on the locale and may accept Windows-1251 letters, hence the extra ASCII
  // limit.
  if (!std::isalpha(letter) || letter > 0x7F || path[1] != ':') return false;
  return path.size() == 2 || path[2] == '\\' || path[2] == '/';
}

// LocalPath is set first because the load does not read it, and the closing save stores it
// together with the defaults of missing values. That save also deletes ArchIsRunning, which is 0
// by then.
TPReg::TPReg(const std::filesystem::path& program_folder) : programFolder_(program_folder) {
  {
    std::string local = platform::program_folder(program_folder);
    // A lone "\" is kept, since removing it would leave an empty path.
    if (local.size() > 1 && local.back() == '\\') local.pop_back();
    std::lock_guard<std::mutex> lock(mu_);
    v_.LocalPath = local;
  }
  LoadArchSettings();
  // Only one copy runs, so no run can be in progress now: a value left by a
  // run that never ended would keep the client from its clear jobs.
  bool leftover = false;
  Update([&](ArchSettings& s) {
    leftover = s.ArchIsRunning != 0;
    s.ArchIsRunning = 0;
  });
  if (leftover) ArchLogMessage('I', "ArchIsRunning of an earlier run removed");
  SaveArchSettings();
}

TPReg::~TPReg() {
  // An exception leaving a destructor would end the program, so a failed last save is dropped.
  try {
    SaveArchSettings();
  } catch (...) {
  }
}

void TPReg::LoadArchSettings() {
  std::lock_guard<std::mutex> io(ioMu_);
  const std::string key = common::kSettingsKey;
  if (!Registry::key_exists(Hive::CurrentUser, key)) Registry::create_key(Hive::CurrentUser, key);
  const auto values = Registry::values(Hive::CurrentUser, key);

  ArchSettings defaults;
  // Texts are collected first and assigned later under mu_, so readers of the values do not wait
  // for the registry.
  std::vector<std::pair<const Field*, std::string>> read;
  for (const Field& f : kReadOrder) {
    const platform::RegValue* v = Find(values, f.name);
    std::optional<std::string> text = v ? QueryText(*v) : std::nullopt;
    if (text) {
      read.emplace_back(&f, *text);
      // Only a text value can be left alone by a later save.
      if (v->type == platform::RegType::String) knownText_[platform::cp1251_folded(f.name)] = *text;
      else knownText_.erase(platform::cp1251_folded(f.name));
    } else {
      // With no known text, the next save writes the default over a missing or unreadable value.
      read.emplace_back(&f, TextOf(defaults, f.member));
      knownText_.erase(platform::cp1251_folded(f.name));
    }
  }

  // CompUID: the machine's identifier, only logged.
  std::optional<std::string> comp_uid;
  if (Registry::key_exists(Hive::LocalMachine, kCryptographyKey)) {
    auto guid = Registry::get_string(Hive::LocalMachine, kCryptographyKey, kMachineGuid);
    // A key without the GUID gives an empty text, which still leads to the system identifier
    // below. If that is missing too, CompUID becomes empty; without the key it keeps its old
    // value.
    comp_uid = guid ? Upper(guid->substr(0, guid->find('\0'))) : std::string();
  }
  if (!comp_uid || comp_uid->empty()) {
    if (auto id = SystemMachineId()) comp_uid = Upper(*id);
  }

  // One lock covers all assignments and the new next time, so a snapshot cannot show a half-loaded
  // set.
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [f, text] : read) Assign(v_, f->member, text);
  if (comp_uid) v_.CompUID = *comp_uid;
  CalcNextArchTimeLocked();
}

int TPReg::SaveArchSettings() {
  std::lock_guard<std::mutex> io(ioMu_);
  // The save works on a copy; a change made while it runs waits for the next save.
  const ArchSettings s = Snapshot();
  const std::string key = common::kSettingsKey;
  if (!Registry::key_exists(Hive::CurrentUser, key)) Registry::create_key(Hive::CurrentUser, key);
  const auto present = Registry::values(Hive::CurrentUser, key);

  int rc = 0;
  auto fail = [&](const char* name) {
    // The code is taken before logging, which could change errno. The loop goes on after a
    // failure, but the first code is the one returned.
    const unsigned code = LastError();
    ArchLogMessage('E', "ERROR SaveArchSettings [%u][%s]", code, name);
    if (rc == 0) rc = static_cast<int>(code);
  };
  for (const Field& f : kWriteOrder) {
    const std::string folded = platform::cp1251_folded(f.name);
    const bool is_present = Find(present, f.name) != nullptr;
    // Not running is stored as no value at all, so 0 deletes the entry instead of writing "0".
    if (std::string_view(f.name) == common::kArchIsRunning && s.ArchIsRunning == 0) {
      knownText_.erase(folded);
      if (!is_present) continue;
      errno = 0;
      if (!Registry::delete_value(Hive::CurrentUser, key, f.name)) fail(f.name);
      continue;
    }
    const std::string text = std::string_view(f.name) == common::kArchIsRunning ? "1" : TextOf(s, f.member);
    auto known = knownText_.find(folded);
    // The comparison is with the text this object last saw, not with the registry. If AutoArch was
    // loaded as "0" and another program has since stored "1", an unchanged member leaves that "1"
    // alone.
    if (is_present && known != knownText_.end() && known->second == text) continue;
    errno = 0;
    if (!Registry::set_string(Hive::CurrentUser, key, f.name, text)) {
      fail(f.name);
      continue;
    }
    // Recorded only after a successful write, so a failed one is tried again by the next save.
    knownText_[folded] = text;
  }
  return rc;
}

void TPReg::CalcNextArchTime() {
  std::lock_guard<std::mutex> lock(mu_);
  CalcNextArchTimeLocked();
}

void TPReg::CalcNextArchTimeLocked() {
  // This return and the two below leave the earlier AutoArchNextTime in place.
  if (!v_.AutoArch) return;
  const auto time = ParseArchTime(v_.AutoArchTime);
  if (!time) return;
  const NextRun run = ComputeNextRun(v_.Schedule(), *time, platform::now_seconds());
  if (run.status != NextRun::kOk) return;
  char buf[32];
  // The remainders bound the width of each part. A run on 2026-06-05 at 18:00:00 gives
  // "20260605180000".
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", run.year % 10000, run.month % 100, run.day % 100,
                time->h % 100, time->m % 100, time->s % 100);
  v_.AutoArchNextTime = buf;
}

ArchSettings TPReg::Snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return v_;
}

// The callback runs with mu_ held, and the mutex is not recursive: calling Snapshot, Update or a
// load or save from inside it would deadlock.
void TPReg::Update(const std::function<void(ArchSettings&)>& change) {
  std::lock_guard<std::mutex> lock(mu_);
  change(v_);
}

std::filesystem::path TPReg::ArchiveFolder() const {
  const std::string path = Snapshot().AutoArchPath;
  // The default "C:\" is in drive form, so an untouched setting archives into the program folder.
  if (path.empty() || IsDriveFormPath(path)) return programFolder_;
  // A leading slash of either kind marks a path of its own; other texts are taken relative to the
  // program folder.
  if (path[0] == '\\' || path[0] == '/') return platform::store_disk_path(path);
  return platform::join_path(programFolder_, path);
}

}  // namespace archiver
