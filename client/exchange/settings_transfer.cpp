#include "exchange/settings_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "common/dat_container.h"
#include "common/settings_keys.h"
#include "exchange/exchange_engine.h"
#include "foundation/db_lock.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "foundation/store_dirs.h"
#include "platform/cp1251.h"
#include "platform/data_protection.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace fs = std::filesystem;
using platform::Hive;
using platform::Registry;

namespace {

// Appended straight to the work folder's name, which therefore has to end in a backslash.
constexpr char kArchiveFolder[] = "PelmoraArchive\\";
constexpr char kRestartText[] = "Импорт завершен, требуется перезапуск приложения!";
constexpr char kArchRunningText[] = "Запущен процесс архивации, операция невозможна.";
// The older form stores names in a field of this fixed width. The reader takes the whole width
// even for a short name, or the next field would be read from the padding.
constexpr size_t kLegacyNameSize = 1024;

std::string Number(int v) { return std::to_string(v); }
std::string Flag(bool b) { return b ? "1" : "0"; }

// Owns one file descriptor; a negative number means it holds none. Copying is deleted because two
// owners would close the same number twice, and by then it could belong to another file.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes what it held before taking the new descriptor, so anything opened relative to the old
  // one has to be open already.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The proxy password as the settings key stores it: the stored sealed text
// when it still opens to the object's password, else sealed anew.
std::string SealedProxyPassword(const TPReg& r) {
  if (r.ProxyPWD.empty()) return {};
  // The stored text is reused when it still matches, so an unchanged password keeps its sealed
  // form from one export to the next. A missing value, one that is not in sealed form and one that
  // no longer opens all lead to sealing anew.
  if (auto stored = Registry::get_string(Hive::CurrentUser, common::kSettingsKey, "ProxyPWD")) {
    if (platform::is_protected_text(*stored)) {
      auto plain = platform::unprotect_text(*stored);
      const bool same = plain && *plain == r.ProxyPWD;
      // The comparison result is taken first, because the opened password is overwritten with
      // zeros before either way out of this block.
      if (plain) plain->assign(plain->size(), '\0');
      if (same) return *stored;
    }
  }
  if (auto sealed = platform::protect_text(r.ProxyPWD)) return *sealed;
  LogMessage(false, 'E', 256, "%s Не удалось зашифровать пароль прокси-сервера", "[ERROR]");
  // An empty result makes the caller leave the ProxyPWD key out, so a failed sealing loses the
  // password from the export instead of writing it readable.
  return {};
}

// The container's texts: log lines to the log, shown lines to the session
// log pane, boxes through the window. It also counts the records the reader
// began, so the import can tell a file it refused at its very first record
// (the older export form) from a container damaged further on.
class TransferSink : public common::IDatSink {
 public:
  explicit TransferSink(IExchangeUi& ui) : ui_(ui) {}
  void LogLine(char level, std::string_view text) override {
    // Counting hangs on this log text: if the container reader words its record line differently,
    // records_ stays 0 and the older form is no longer recognised.
    if (text.starts_with("DEARCH FILE POS=")) ++records_;
    // The view need not end in a zero byte, so its length goes along as the precision.
    LogMessage(false, level, 2048, "%.*s", static_cast<int>(text.size()), text.data());
  }
  void ShowText(std::string_view text, uint32_t color, bool bold) override {
    ui_.WritePane(color, bold ? kLogPaneBold : kLogPaneRegular, std::string(text));
  }
  void MessageBox(std::string_view text) override {
    ++boxes_;
    ui_.ShowMessage(std::string(text));
  }
  void Pump() override { ui_.Pump(); }
  // Exactly one record begun and no box shown. With two records the first one was readable, and
  // with a box the reader has already reported to the user; neither is then tried as the older
  // form.
  bool RefusedAtFirstRecord() const { return records_ == 1 && boxes_ == 0; }

 private:
  IExchangeUi& ui_;
  int records_ = 0;
  int boxes_ = 0;
};

// The options keep a pointer to the sink, so the sink has to outlive the container call they are
// passed to.
common::DatOptions Options(TransferSink& sink, uint64_t volume_limit) {
  common::DatOptions o;
  o.profile = common::DatProfile::kClient;
  o.sink = &sink;
  // A limit of zero leaves the default of DatOptions in force.
  if (volume_limit) o.volume_limit = volume_limit;
  return o;
}

// The archive manager's run flag as it stands in the settings key now.
bool ArchiveManagerRunning() {
  auto text = Registry::get_string(Hive::CurrentUser, common::kSettingsKey, common::kArchIsRunning);
  if (!text) return false;
  std::string_view t = *text;
  // Reads the text as a number would be read: one sign is skipped, then digits count up to the
  // first other character. "1", "-1" and "007" mean running; "0", "+0", "0x1", an empty text and a
  // missing value do not.
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
  for (char c : t) {
    if (c < '0' || c > '9') break;
    if (c != '0') return true;
  }
  return false;
}

// Gives the Windows-style number of the last failure for the log. It is only meaningful when the
// caller set errno to 0 before the call that failed; with no errno, or one that translates to 0,
// it gives 300.
unsigned LastError() {
  unsigned code = errno ? platform::win_error_from_errno(errno) : 0;
  return code ? code : 300;
}

// The folder of the first n parts below root, reached without following a
// link; -1 when it is not there.
int OpenFolder(int root, const std::vector<std::string>& parts, size_t n, Fd& held) {
  // With n of 0 the root itself is returned and held stays empty. Otherwise the returned
  // descriptor belongs to held, so the caller must keep held alive while using it and must not
  // close the number.
  int dir = root;
  for (size_t i = 0; i < n; ++i) {
    const std::string disk = platform::cp1251_to_utf8(parts[i]);
    // O_NOFOLLOW guards only the last part of a path. Opening one part at a time, each relative to
    // the folder before it, extends the check to each level below root.
    int next = ::openat(dir, disk.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    // The next folder is open by now, so the one it was opened from can be closed.
    held.reset(next);
    dir = next;
  }
  return dir;
}

// Splits a program name at its backslashes after dropping one at either end: "\data\files\a.txt"
// gives data, files, a.txt, and "\data\" gives data. A doubled backslash inside leaves an empty
// part, and a name of nothing but one backslash gives an empty list.
std::vector<std::string> NameParts(std::string_view name) {
  std::vector<std::string> parts;
  if (!name.empty() && name.front() == '\\') name.remove_prefix(1);
  if (!name.empty() && name.back() == '\\') name.remove_suffix(1);
  while (!name.empty()) {
    size_t cut = name.find('\\');
    parts.emplace_back(name.substr(0, cut));
    if (cut == std::string_view::npos) break;
    name.remove_prefix(cut + 1);
  }
  return parts;
}

// Puts the number together from the low byte up, so the result does not depend on the machine's
// byte order: the bytes 0A 01 00 00 give 266. False means fewer than four bytes were left.
bool ReadU32(std::istream& in, uint32_t& v) {
  unsigned char b[4];
  if (!in.read(reinterpret_cast<char*>(b), 4)) return false;
  v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

// Copies length bytes of the stream into a new file of the folder under a
// temporary name, renamed over name after the last byte.
bool WriteLegacyFile(int dir, const std::string& name, std::istream& in, uint32_t length) {
  // The process number keeps two programs apart. A leftover of an earlier run under the same name
  // is removed first, as O_EXCL below would refuse to open over it.
  const std::string temp = ".legacy-" + std::to_string(::getpid()) + ".part";
  ::unlinkat(dir, temp.c_str(), 0);
  int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  {
    // The inner block closes the file before the rename below.
    Fd out(fd);
    std::array<char, 65536> block;
    // Goes block by block: 70000 bytes are read as 65536 and then 4464. A length of 0 skips the
    // loop and yields an empty file.
    for (uint32_t left = length; left > 0 && ok;) {
      const size_t n = std::min<size_t>(left, block.size());
      if (!in.read(block.data(), static_cast<std::streamsize>(n))) {
        ok = false;
        break;
      }
      // A write may take only part of the block or be interrupted by a signal; the loop goes on
      // from done until the block is out.
      for (size_t done = 0; done < n;) {
        ssize_t w = ::write(out.get(), block.data() + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          ok = false;
          break;
        }
        done += static_cast<size_t>(w);
      }
      left -= static_cast<uint32_t>(n);
    }
  }
  const std::string disk = platform::cp1251_to_utf8(name);
  // The rename swaps the file in one step, so a failure before it leaves the old version under the
  // name untouched.
  if (ok) ok = ::renameat(dir, temp.c_str(), dir, disk.c_str()) == 0;
  if (!ok) ::unlinkat(dir, temp.c_str(), 0);
  return ok;
}

// PelmoraArchive\ as the export carries it: the folder's record with its
// archs.ini (staged alone in a folder of its own), then its data\ and logs\.
void ExportArchiveFolder(const std::string& work, std::string& container, const common::DatOptions& o) {
  const std::string archive = work + kArchiveFolder;
  // The staging folder lies inside data\, which Export has already packed when it calls this; the
  // other order could put the staged copy into the container as well.
  const std::string staging = work + "data\\files\\temp\\settings-export\\";
  const fs::path staging_disk = platform::store_disk_path(staging);
  std::error_code ec;
  fs::remove_all(staging_disk, ec);
  fs::create_directories(staging_disk, ec);
  const fs::path ini = platform::store_disk_path(archive + "archs.ini");
  // Staging this one file keeps the rest of the archive folder, such as its programs, out of the
  // container. If archs.ini is missing, an empty folder is handed over.
  if (fs::is_regular_file(ini, ec)) fs::copy_file(ini, staging_disk / "archs.ini", ec);
  (void)common::ExportToArch(staging, "\\PelmoraArchive\\", container, -1, o);
  fs::remove_all(staging_disk, ec);
  for (const char* sub : {"data", "logs"}) {
    const std::string folder = archive + sub + "\\";
    // symlink_status looks at the entry itself, so a link in place of data or logs is passed over
    // like a missing folder.
    if (!fs::is_directory(fs::symlink_status(platform::store_disk_path(archive + sub), ec))) continue;
    (void)common::ExportToArch(folder, std::string("\\PelmoraArchive\\") + sub + "\\", container, -1, o);
  }
}

}  // namespace

// ---- The INI file ----

std::vector<TIniSection> SettingsIniSections(TPReg& r) {
  const std::string root = common::kSettingsKey;
  // Sized to three at once, because the references main, form and traffic below point into the
  // vector and growing it would invalidate them.
  std::vector<TIniSection> out(3);
  TIniSection& main = out[0];
  main.name = root;
  auto add = [&](const char* key, std::string value) { main.values.emplace_back(key, std::move(value)); };
  // Empty texts are left out, while numbers and flags are written even when they are 0.
  auto when_set = [&](const char* key, const std::string& value) {
    if (!value.empty()) add(key, value);
  };
  add("SynchIsRunning", Number(r.SynchIsRunning));
  add("AutoSend", Flag(r.AutoSend));
  add("AutoReceive", Flag(r.AutoReceive));
  add("UsingProxyLogin", Flag(r.UsingProxyLogin));
  when_set("LastClientUZ", r.LastClientUZ);
  when_set("LastClientCont", r.LastClientCont);
  when_set("LastClientDN", r.LastClientDN);
  when_set("LastAddrC", r.LastAddrC);
  when_set("LastAddrO", r.LastAddrO);
  when_set("LastAddrCN", r.LastAddrCN);
  when_set("ProxyServer", r.ProxyServer);
  when_set("ProxyUser", r.ProxyUser);
  when_set("ProxyPWD", SealedProxyPassword(r));
  when_set("NotInProxy", r.NotInProxy);
  add("UsingProxy", Number(r.UsingProxy));
  add("TimeAutoSend", Number(r.TimeAutoSend));
  add("TimeAutoReceive", Number(r.TimeAutoReceive));
  add("LastSPort", Number(r.LastSPort));
  add("LastSWait", Number(r.LastSWait));
  add("LastLWait", Number(r.LastLWait));
  add("ProxyPort", Number(r.ProxyPort));
  when_set("SSAdress", r.SSAdress);
  add("SSPort", Number(r.SSPort));
  add("SSTime", Number(r.SSTime));
  when_set("FindText", r.FindTextA);
  add("FindFull", Flag(r.FindFull));
  add("FindCase", Flag(r.FindCase));
  add("ShowC", Flag(r.ShowC));
  add("DBG", Flag(r.DBG));
  add("CheckSGN", Flag(r.CheckSGN));
  when_set(common::kLSPath, r.LSPath);
  add("SR", Number(r.SR));
  add("filterOn", Number(r.filterOn));
  // The filter panel's values are stored only while it keeps its state.
  const bool kept = r.filterOn != 0;
  // With filterOn at 0 the text is dropped and the numbers below become 0, whatever the object
  // still holds. The size fields and filterDateVal further down do not depend on it.
  when_set("filterText", kept ? r.filterText : std::string());
  for (auto [key, value] : {std::pair{"filterRef", r.filterRef}, {"filterSubj", r.filterSubj},
                            {"filterFrom", r.filterFrom}, {"filterTo", r.filterTo}, {"filterDate", r.filterDate},
                            {"filterDate1", r.filterDate1}, {"filterDate2", r.filterDate2},
                            {"filterDate3", r.filterDate3}})
    add(key, Number(kept ? value : 0));
  for (auto [key, value] : {std::pair{"filterSize", r.filterSize}, {"filterSize1", r.filterSize1},
                            {"filterSize2", r.filterSize2}, {"filterSize3", r.filterSize3}})
    add(key, Number(value));
  when_set("filterDateVal", r.filterDateVal);

  TIniSection& form = out[1];
  form.name = root + "MainForm";
  for (auto [key, value] : {std::pair{"MainFormWidth", r.MainFormWidth}, {"MainFormHeight", r.MainFormHeight},
                            {"MainFormLeft", r.MainFormLeft}, {"MainFormTop", r.MainFormTop},
                            {"MainFormState", r.MainFormState}, {"pnTreeWidth", r.pnTreeWidth},
                            {"pnInfoHeight", r.pnInfoHeight}})
    form.values.emplace_back(key, Number(value));

  TIniSection& traffic = out[2];
  traffic.name = root + "Trafic";
  for (auto& [key, value] : r.TrafficValueTexts()) {
    // The older Value is taken from the registry, as it stands there, and placed before the hash.
    // An empty hash is left out, yet Value has been added by then.
    if (key == "ValueHash") {
      // The password of earlier versions, in its stored form, then the hash.
      auto legacy = Registry::get_string(Hive::CurrentUser, root + "Trafic\\", "Value");
      if (legacy && !legacy->empty()) traffic.values.emplace_back("Value", *legacy);
      if (value.empty()) continue;
    }
    traffic.values.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

void SaveRegToIni() {
  if (!PReg) return;
  TPReg& r = *PReg;
  try {
    LogMessage(false, 'D', 256, "SaveRegToIni() auto state %i:%i", r.AutoSend ? 1 : 0, r.AutoReceive ? 1 : 0);
    const fs::path file = platform::store_disk_path(r.workDir + kSettingsIniFile);
    std::error_code ec;
    // A key that is left out for being empty would otherwise survive from the previous export.
    fs::remove(file, ec);
    const std::vector<TIniSection> sections = SettingsIniSections(r);
    platform::IniFile ini(file);
    // A key that cannot be set is logged and the others go on; returning true has the document
    // written even so.
    const bool written = ini.edit([&](platform::IniDocument& doc) {
      for (const TIniSection& section : sections)
        for (const auto& [key, value] : section.values)
          if (!doc.set(section.name, key, value))
            LogMessage(false, 'E', 512, "%s SaveRegToIni: значение не записано [%s]:[%s]", "[ERROR]",
                       section.name.c_str(), key.c_str());
      return true;
    });
    if (!written) LogMessage(false, 'E', 1024, "%s SaveRegToIni: файл не записан [%s]", "[ERROR]", file.c_str());
  } catch (const std::exception&) {
    // The error ends here, so Export goes on to pack the folders even when the INI file could not
    // be written.
    LogMessage(false, 'E', 256, "%s #300 SaveRegToIni", "[ERROR]");
  }
}

bool SettingsSectionAllowed(std::string_view section) {
  std::string_view root = common::kSettingsKey;
  root.remove_suffix(1);  // without its closing "\"
  // The comparison ignores case, as registry key names do.
  if (section.size() < root.size() || !platform::cp1251_iequal(section.substr(0, root.size()), root)) return false;
  std::string_view rest = section.substr(root.size());
  if (rest.empty()) return true;
  // Without this check a sibling that merely starts with the same text would pass: for a key
  // ending in 5.0, the name 5.0x leaves "x" here and is refused.
  if (rest.front() != '\\') return false;
  rest.remove_prefix(1);
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  while (!rest.empty()) {
    const size_t cut = rest.find('\\');
    // Each part between backslashes is judged alone. Request\C=KZ;O=ORG;CN=BOB;\7 passes with
    // three parts, while ..\..\Other fails at its first.
    if (!platform::is_single_component(rest.substr(0, cut))) return false;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
    if (rest.empty()) return false;  // "\\" at the end
  }
  return true;
}

// Goes by the key alone, whatever its section, so a key called Value is masked wherever it stands.
bool SettingsValueSecret(std::string_view key) {
  for (std::string_view secret : {"ProxyPWD", "Value", "ValueHash"})
    if (platform::cp1251_iequal(key, secret)) return true;
  return false;
}

int WriteIniToRegistry(std::string_view ini_text) {
  const platform::IniDocument doc = platform::IniDocument::parse(ini_text);
  const std::vector<std::string> sections = doc.sections();
  LogMessage(false, 'I', 256, "Секций для импорта %d", static_cast<int>(sections.size()));
  int written = 0;
  for (const std::string& section : sections) {
    // Sections outside the settings key are skipped without a log line, though the count logged
    // above includes them.
    if (!SettingsSectionAllowed(section)) continue;
    if (!Registry::key_exists(Hive::CurrentUser, section)) {
      LogMessage(false, 'E', 1024, "Раздел реестра не может быть открыт, попытка создать [%s %d]", section.c_str(),
                 static_cast<int>(platform::kErrorFileNotFound));
      // Cleared so that LastError does not report the leftover of an earlier call.
      errno = 0;
      if (!Registry::create_key(Hive::CurrentUser, section)) {
        LogMessage(false, 'E', 1024, "Раздел реестра не может быть создан [%s %d]", section.c_str(),
                   static_cast<int>(LastError()));
        // A section that cannot be created loses its values; the sections after it are still
        // tried.
        continue;
      }
    }
    const auto entries = doc.entries(section);
    LogMessage(false, 'I', 256, "Записей в секции %d", static_cast<int>(entries.size()));
    for (const auto& [key, value] : entries) {
      // The log shows "***" for a secret while the real value goes to the registry below.
      LogMessage(false, 'I', 3072, "Пишем в реестр [%s]:[%s]:[%s]", section.c_str(), key.c_str(),
                 SettingsValueSecret(key) ? "***" : value.c_str());
      errno = 0;
      if (Registry::set_string(Hive::CurrentUser, section, key, value))
        ++written;
      else
        LogMessage(false, 'E', 256, "Запись невозможна: [%d]", static_cast<int>(LastError()));
    }
  }
  return written;
}

// ---- The older export form ----

void ReadLegacyExport(const std::string& workDir, std::istream& in) {
  const fs::path root_disk = platform::store_disk_path(workDir);
  // The work folder itself may be a link; only what lies below it is opened without following
  // links.
  Fd root(::open(root_disk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return;
  const std::streamoff start = in.tellg();
  // The size is found by seeking to the end and back, so the stream has to be seekable. A stream
  // that cannot do this gives -1 and nothing is read.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(start);
  if (start < 0 || size < 0 || !in) return;
  const auto rules = common::SettingsNameRules();
  std::vector<char> name_field(kLegacyNameSize);
  while (in && in.tellg() < size) {
    uint32_t kind = 0;
    if (!ReadU32(in, kind)) break;
    if (kind != 0 && kind != 1) continue;  // other kinds carry nothing more
    if (!in.read(name_field.data(), kLegacyNameSize)) break;
    // strnlen keeps the name within the field when no zero byte ends it.
    const std::string name(name_field.data(), ::strnlen(name_field.data(), kLegacyNameSize));
    uint32_t length = 0;
    if (kind == 1) {
      if (!ReadU32(in, length)) break;
      const std::streamoff left = size - in.tellg();
      // The length is checked against what is left before any file is opened, so a record cut
      // short writes nothing: with 3 bytes announced and 1 left, reading ends here.
      if (left < 0 || length > static_cast<uint64_t>(left)) break;
    }
    const std::vector<std::string> parts = NameParts(name);
    const uint32_t dat_kind = kind == 0 ? common::kDatDirectory : common::kDatFile;
    // The test comes before any folder is opened, so a refused name does not touch the disk.
    if (parts.empty() || !common::DatNameAdmitted(dat_kind, name, rules)) {
      // Not a name this import writes: its data is passed over.
      if (kind == 1 && !in.seekg(length, std::ios::cur)) break;
      continue;
    }
    Fd held;
    // Parents are not created on the way: a folder's record has to come before the files in it,
    // and a missing parent ends the reading.
    const int parent = OpenFolder(root.get(), parts, parts.size() - 1, held);
    if (parent < 0) break;
    const std::string last = platform::cp1251_to_utf8(parts.back());
    if (kind == 0) {
      struct stat st;
      if (::fstatat(parent, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // An existing folder is fine and is kept with its contents. Anything else under that name,
        // a link included, ends the reading.
        if (!S_ISDIR(st.st_mode)) break;
        continue;
      }
      if (::mkdirat(parent, last.c_str(), 0777) != 0) break;
      continue;
    }
    if (!WriteLegacyFile(parent, parts.back(), in, length)) break;
  }
}

// ---- The runs ----

TSettingsTransfer::TSettingsTransfer(TExchangeEngine& engine)
    : sleepMs([](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }), engine_(engine) {}

// Pumping lets the exchange move on and finish while this loop waits for it. Time is counted in
// steps of 100 without the time spent in Pump, so 120000 means 1200 rounds, also when sleepMs is
// unset. A limit of 0 gives up at once if the engine is busy.
bool TSettingsTransfer::WaitWhileBusy() {
  unsigned waited = 0;
  while (engine_.State.Busy) {
    if (waited >= busyWaitMs) return false;
    engine_.Ui.Pump();
    if (sleepMs) sleepMs(100);
    waited += 100;
  }
  return true;
}

void TSettingsTransfer::Export(const std::string& path) {
  if (!PReg) return;
  TPReg& r = *PReg;
  IExchangeUi& ui = engine_.Ui;
  MainState& state = engine_.State;
  state.StopRequested = true;
  // Both modes are switched off before SaveSettings and SaveRegToIni, so the exported settings
  // carry them as 0 and the importing side does not start exchanging on its own.
  r.AutoSend = false;
  ui.StopAutoSend();
  LogMessage(false, 'D', 256, "N59 Остановка таймера 1");
  r.AutoReceive = false;
  ui.StopAutoReceive();
  LogMessage(false, 'D', 256, "N59 Остановка таймера 2");
  // Comes before SaveSettings so that what it puts into the object is stored and exported too.
  if (applySettings) applySettings();
  r.SaveSettings();
  if (!WaitWhileBusy()) {
    // A run that does not end while the export waits (the export was
    // started from within it) keeps its data: nothing is packed.
    LogMessage(false, 'E', 256, "%s Экспорт настроек: обмен не завершен", "[ERROR]");
    ui.ShowMessage("Операция недоступна в данный момент!");
    return;
  }
  // The stop was for a run that has ended now; a later run starts afresh.
  state.StopRequested = false;
  try {
    ui.Pump();
    ui.EnableMainControls(false);
    ui.ShowRunPage(kPageSessionLog);
    ui.WritePane(clBlack, kLogPaneRegular, "Экспорт настроек.");
    ui.WritePane(clBlack, kLogPaneRegular, "Дождитесь завершения.");
    ui.WritePane(clBlack, kLogPaneRegular, "Очистка TEMP");
    const std::string work = r.workDir;
    ClearDir(work + "data\\files\\temp\\");
    SaveRegToIni();
    TransferSink sink(ui);
    const common::DatOptions options = Options(sink, volumeLimit);
    // A copy, since the container call takes a changeable string. The same variable goes on to the
    // archive folder's calls, which continue the same container.
    std::string container = path;
    (void)common::ExportToArch(work + "data\\", "\\data\\", container, -1, options);
    ExportArchiveFolder(work, container, options);
    std::error_code ec;
    fs::remove(platform::store_disk_path(work + kSettingsHiveFile), ec);
    ui.WritePane(clBlack, kLogPaneRegular, "Экспорт завершен.");
  } catch (...) {
    // The controls come back below in every case.
  }
  // Reached after an exception as well, so the window does not stay disabled.
  ui.ShowRunPage(kPageMessageList);
  ui.EnableMainControls(true);
}

bool TSettingsTransfer::Import(const std::string& path, bool hive) {
  if (!PReg) return false;
  TPReg& r = *PReg;
  IExchangeUi& ui = engine_.Ui;
  // The import replaces the message database: not under an archive run.
  if (ArchiveManagerRunning()) {
    // Refused before the controls are disabled, so there is nothing to restore on this way out.
    ui.ShowMessage(kArchRunningText);
    return false;
  }
  bool done = false;
  ui.EnableMainControls(false);
  ui.ShowRunPage(kPageSessionLog);
  ui.WritePane(clBlack, kLogPaneRegular, "Импорт настроек.");
  ui.WritePane(clBlack, kLogPaneRegular, "Дождитесь завершения.");
  try {
    const std::string work = r.workDir;
    {
      // The lock covers the unpacking and the legacy fallback and ends with this block. It is free
      // again before the registry is written and the restart box waits for the user.
      DbLockGuard lock(engine_.DbLock);
      TransferSink sink(ui);
      std::string container = path;
      const std::string result =
          common::ImportFromArch(work, container, common::SettingsNameRules(), Options(sink, volumeLimit));
      // The legacy reader gets its turn only when the container reader returned no result and
      // stopped at the very first record.
      if (result.empty() && sink.RefusedAtFirstRecord()) {
        std::ifstream legacy(platform::store_disk_path(path), std::ios::binary);
        if (legacy) ReadLegacyExport(work, legacy);
      }
    }
    const fs::path hive_file = platform::store_disk_path(work + kSettingsHiveFile);
    std::error_code ec;
    // Looks at the entry itself, so a link counts as present and is removed without touching its
    // target.
    if (hive && fs::exists(fs::symlink_status(hive_file, ec))) {
      // A registry hive file has no form here: its restore fails, which
      // the import passes over.
      LogMessage(false, 'E', 1024, "Восстановление раздела реестра из файла невозможно [%s]", hive_file.c_str());
      fs::remove(hive_file, ec);
    }
    const fs::path ini = platform::store_disk_path(work + kSettingsIniFile);
    // Only a plain file is read; a link under this name is ignored and left in place.
    if (fs::is_regular_file(fs::symlink_status(ini, ec))) {
      std::ifstream in(ini, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      // The order matters: the values go into the registry, the INI file is removed so that it
      // does not stay in data\, and LoadSettings then brings the object in line with the registry.
      WriteIniToRegistry(text.str());
      fs::remove(ini, ec);
      r.LoadSettings();
    }
    ui.Pump();
    ui.WritePane(clBlack, kLogPaneRegular, "Импорт завершен.");
    ui.MessageBox(kRestartText, "Pelmora5", mb::kOk | mb::kIconWarning | mb::kSystemModal);
    // Set last, so an exception in any step before it makes the import return false.
    done = true;
  } catch (const std::exception& e) {
    if (*e.what())
      LogMessage(false, 'E', 1024, "%s #300 Импорт настроек (%s)", "[ERROR]", e.what());
    else
      LogMessage(false, 'E', 256, "%s #300 Импорт настроек", "[ERROR]");
  } catch (...) {
    LogMessage(false, 'E', 256, "%s #300 Импорт настроек", "[ERROR]");
  }
  ui.ShowRunPage(kPageMessageList);
  ui.EnableMainControls(true);
  return done;
}
