/*
 * Turns the files lying in the folders of the distribution rules into messages, one per file, and
 * deletes each source file once its message is registered. Run checks the user's key settings and
 * walks the enabled rules, RunRule lists a folder in name order, RunFile decides whether a file
 * may go, and Build makes the package with the engine's shared archive object and stores it
 * through SaveFileToDB. An error thrown while building one file is reported and the run goes on
 * with the next. A stop request or a waiting receive instead travels up as false and ends the
 * whole run.
 */
#include "exchange/auto_distribution.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <system_error>

#include "exchange/create_message.h"
#include "exchange/exchange_engine.h"
#include "foundation/logger.h"
#include "foundation/memory_state.h"
#include "foundation/settings.h"
#include "foundation/sqlite.h"
#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kErrorMark = "[ERROR]";
constexpr const char* kCreateError = "Ошибка создания сообщения : ";
// These bits serve the "Found" debug line only; a read-only ordinary file is logged as Attr:21.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;

// A failure of one file with a code (the free-space test).
struct FileCode {
  // Thrown by Build and caught in RunFile, which reports the number as text.
  int code;
};
// A failure of one file with a text.
struct FileText {
  std::string text;
};

}  // namespace

// Opens for appending without truncating, so the probe leaves the contents untouched. A file that
// cannot be opened counts as not writable.
bool DistributedFileWritable(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  // Root opens any file for writing: read-only files are told by their mode.
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// Answers true whenever the file cannot be examined. The caller then leaves it where it is, so a
// later run can try it again.
bool DistributedFileBusy(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return true;
  // Changed within the last two seconds: the writer may still be at it.
  const auto now = std::chrono::system_clock::now();
  const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec)) +
                       std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  // A modification time in the future gives a negative difference and so also counts as busy.
  if (now - changed < std::chrono::seconds(2)) return true;
  // A write lease is refused while any other descriptor is open on the file.
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // With O_NONBLOCK, a lease held by another process makes the open fail at once instead of
  // waiting, and that also means busy.
  if (fd < 0) return true;
  bool busy = false;
  // The lease is only a probe and is given back immediately.
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
  } else {
    // EACCES (not the owner) or EINVAL (no leases here): cannot tell; the
    // time test above stands alone then.
    busy = errno == EAGAIN || errno == EBUSY || errno == EWOULDBLOCK;
  }
  ::close(fd);
  return busy;
}

namespace {

// Lives for one run: taken_ and total_ count across all its rules and start again from zero with
// the next object.
class AutoDistribution {
 public:
  explicit AutoDistribution(TExchangeEngine& e) : e_(e), st_(e.State), ui_(e.Ui) {}

  void Run() {
    if (!st_.Ready) return;
    try {
      const TGatewaySettings& cfg = e_.GatewayConfig;
      // Only the first missing setting is reported, the key container before the user name.
      const char* missing = cfg.LastClientCont.empty() ? "Не задан ключевой контейнер пользователя !"
                            : cfg.LastClientDN.empty() ? "Не задано имя пользователя !"
                                                       : nullptr;
      if (missing) {
        ui_.WritePane(clRed, kLogPaneBold, missing);
        ui_.MessageBox(missing, "Ошибка", mb::kIconError | mb::kSystemModal);
        LogMessage(true, 'E', 256, "%s Ошибка создания сообщения : %s", kErrorMark, missing);
        Reset();
        return;
      }
      LogMessage(false, 'I', 256, "------------------- Запуск авторассылки ----------------------------------");
      TasList loaded;
      const TasList* rules = e_.DistributionRules;
      if (!rules) {
        // The rules file is read only when the engine holds no list. Without settings the list
        // stays empty and the run does nothing.
        if (PReg) TAsRules::LoadRules(TAsRules::RulesFile(), loaded);
        rules = &loaded;
      }
      // The list may change under a nested handler: walk a copy.
      const TasList list = *rules;
      for (const Tas& rule : list) {
        if (!rule.enabled) continue;
        // False ends the run and not just this rule, so the remaining rules are not visited.
        if (!RunRule(rule)) break;
      }
    } catch (...) {
      LogMessage(true, 'E', 256, "%s Ошибка 300", kErrorMark);
    }
    // Reached after an exception too, so progress and status text do not stay behind.
    Reset();
  }

 private:
  void Reset() {
    ui_.SetProgress(0);
    ui_.SetStatusText(TStatusBar::List, 2, "");
  }
  void Pane(const std::string& text) { ui_.WritePane(clBlack, kLogPaneRegular, text); }

  // False when the run ends (stop or yield).
  bool RunRule(const Tas& rule) {
    LogMessage(false, 'I', 512, "Имя авторассылки [%s]", rule.name.c_str());
    LogMessage(false, 'D', 512, "Имя авторассылки [%s]", rule.name.c_str());
    std::string folder = rule.directory;
    // Lets a file name be appended directly: "in" becomes "in\" and then "in\a.txt". An empty
    // directory is left empty.
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    const fs::path disk = platform::store_disk_path(folder);
    std::error_code ec;
    // The folder is joined onto every name; the process's directory stays.
    if (fs::is_directory(disk, ec))
      LogMessage(false, 'D', 512, "SetCurrentDir to [%s]", rule.directory.c_str());
    else
      LogMessage(false, 'D', 512, "ERROR SetCurrentDir to [%s]", rule.directory.c_str());
    std::vector<fs::directory_entry> entries;
    // The folder is read completely before any file is handled, because RunFile deletes files and
    // lets other handlers run. A folder that cannot be opened gives no entries, and the run goes
    // on to the next rule.
    for (fs::directory_iterator it(disk, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    // Directory order is unspecified; sorting makes the order of the messages predictable.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const fs::directory_entry& entry : entries)
      if (!RunFile(rule, folder, entry)) return false;
    return true;
  }

  // True means "go on with the next file", whether this one was sent, skipped or failed. False
  // comes only from the stop and yield checks.
  bool RunFile(const Tas& rule, const std::string& folder, const fs::directory_entry& entry) {
    std::error_code ec;
    const fs::path path = entry.path();
    const std::string name = platform::program_name(path.filename());
    const bool dir = entry.is_directory(ec);
    const bool regular = !dir && entry.is_regular_file(ec);
    const uint64_t size = regular ? entry.file_size(ec) : 0;
    struct stat st {};
    const bool read_only = ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    const uint32_t attr = (dir ? kAttrDirectory : kAttrArchive) | (read_only ? kAttrReadOnly : 0);
    LogMessage(false, 'D', 1024, "Found %s Attr:%X Size:%i", (folder + name).c_str(), attr, static_cast<int>(size));
    if (dir || !regular) return true;
    // The name must survive conversion to cp1251 and back unchanged. A character that code page
    // lacks would reach the recipient altered, so such a file is refused and stays in the folder.
    if (platform::cp1251_to_utf8(name) != path.filename().string()) {
      LogMessage(false, 'E', 1024, "%s Имя файла [%s] не может быть передано: недопустимые символы", kErrorMark,
                 name.c_str());
      return true;
    }
    if (size == 0) {
      LogMessage(true, 'E', 512,
                 "%s Файл вложение [%s] имеет размер 0 байт. Сообщение не может быть отправлено.", kErrorMark,
                 name.c_str());
      return true;
    }
    // Skipped without a message, since the file may simply still be being written.
    if (!DistributedFileWritable(path) || DistributedFileBusy(path)) return true;
    // The limit is exclusive: a name of exactly kNameMax bytes is refused too.
    if (name.size() >= TMessagePreparation::kNameMax) {
      const std::string text =
          "Имя файла [" + name + "] имеет длину больше 128 символов. Файл не может быть отправлен!";
      LogMessage(false, 'D', static_cast<int>(name.size()) + 128, "%s", text.c_str());
      ui_.WritePane(clRed, kLogPaneBold, text);
      return true;
    }
    const bool dbg = e_.GatewayConfig.DBG;
    const int64_t started = platform::tick_millis();
    if (dbg) LogMessage(false, 'D', 128, "[DEBUG] Подготовка сообщения(рассылка), (------start------)");
    const std::string package = e_.Preparation().NextPackagePath();

    bool registered = false;
    // Lets waiting handlers run, and they may set the flags tested next, so the tests must come
    // after it.
    ui_.Pump();
    if (st_.StopRequested) {
      // The request is used up here, and the pending and yielded marks go with it, so nothing
      // remains marked for resuming.
      st_.StopRequested = st_.RecvPending = st_.SendPending = st_.SendYielded = st_.RecvYielded = false;
      return false;
    }
    // A waiting receive gets its turn only after 11 files have been taken, so the run always makes
    // some progress first. SendPending and SendYielded record that it gave way; the current file
    // is untouched.
    if (st_.RecvPending && taken_ > 10) {
      st_.SendYielded = st_.SendPending = true;
      return false;
    }
    // Counts attempts, so files that fail in Build count as well.
    ++taken_;
    try {
      registered = Build(rule, folder + name, name, size, package);
    } catch (const FileCode& f) {
      Fail(std::to_string(f.code));
    } catch (const FileText& f) {
      Fail(f.text);
    } catch (...) {
      Fail("300");
    }
    // The source is deleted only after its message is registered; otherwise it stays for another
    // run.
    if (registered) {
      fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
      fs::remove(path, ec);
    }
    if (dbg)
      LogMessage(false, 'D', 128, "[DEBUG] Подготовка сообщения(рассылка), Time(All)=[%s]",
                 FormatElapsed(platform::tick_millis() - started).c_str());
    return true;
  }

  void Fail(const std::string& what) {
    const std::string text = kCreateError + what;
    ui_.WritePane(clRed, kLogPaneBold, text);
    LogMessage(true, 'E', 512, "%s %s", kErrorMark, text.c_str());
  }

  // Closes the package and deletes its file after a recipient or
  // attachment error.
  void Abandon(TCArch& arch, const std::string& package) {
    // The package is closed before its file is removed.
    arch.Close();
    std::error_code ec;
    fs::remove(platform::store_disk_path(package), ec);
  }

  // True when the file was registered without failure.
  bool Build(const Tas& rule, const std::string& source, const std::string& name, uint64_t size,
                                 const std::string& package) {
    const TGatewaySettings& cfg = e_.GatewayConfig;
    Pane("Создание пакета");
    LogMessage(false, 'I', 256, "Создание сообщения");
    ui_.Pump();
    const std::vector<std::string> attachments{source};
    // Grows over the whole run and includes files that fail later.
    total_ += size;
    const std::string work = e_.Files.WorkDir();
    LogMemoryState(work.c_str());
    const uint64_t free = e_.Files.FreeSpace(work);
    // Free space must exceed three times the bytes taken so far plus the reserve; exactly equal is
    // refused. With 100 MB taken in total, 300 MB and the reserve must be there.
    if (3 * total_ + TMessagePreparation::kSpaceReserve >= free) {
      ui_.ShowMessage("Недостаточно места на диске.");
      LogMessage(false, 'E', 256, "Недостаточно места на диске.");
      throw FileCode{kPrepareNoSpace};
    }
    // The archive object belongs to the engine and is only borrowed here, so it has to exist and
    // be bound before use.
    if (!e_.Arch || !e_.Arch->Bound()) throw FileCode{kPrepareFailed};
    TCArch& arch = *e_.Arch;
    // The rule chooses between the file's own name and its fixed subject.
    const std::string subject = rule.fileNameSubject ? name : rule.subject;
    if (int r = arch.Create(package, subject, 0, static_cast<int>(subject.size())); r != 0)
      throw FileText{kCreateError + std::to_string(r)};
    arch.SetStore(cfg.SSAdress, cfg.SSPort, cfg.SSTime);
    arch.RegCallbacker(&e_, &TExchangeEngine::MyProgress);
    Pane("Инициализация криптомодуля");
    ui_.Pump();
    arch.InitCrypt(cfg.LastClientCont, cfg.LastClientDN);
    LogMessage(false, 'I', 256, "Инициализация криптомодуля : ok");

    LogMessage(false, 'I', 256, "Получатели :");
    std::vector<std::string> names;
    for (size_t n = 0; n < rule.recipients.size(); ++n) {
      LogMessage(false, 'I', 512, "\t%d.%s", static_cast<int>(n + 1), rule.recipients[n].c_str());
      names.push_back(rule.recipients[n]);
    }
    std::string error_text;
    if (int r = arch.SetRecipients(names, error_text); r != 0) {
      LogMessage(false, 'E', 256, "%s Ошибка создания сообщения : %d", kErrorMark, r);
      Abandon(arch, package);
      return false;
    }
    Pane("Добавление вложений и сжатие пакета");
    ui_.Pump();
    if (arch.AttachFiles(attachments) != 0) {
      Abandon(arch, package);
      return false;
    }
    char reference[256] = {};
    // Read while the package is still open.
    arch.GetReferens(reference);
    Pane(std::string("Референс :") + reference);
    LogMessage(false, 'I', 256, "Референс : %s", reference);
    ui_.Pump();
    // The package must be closed before SaveFileToDB below takes the file by its path.
    if (int r = arch.Close(); r != 0) throw FileText{kCreateError + std::to_string(r)};
    LogMessage(false, 'I', 256, "Сообщение сформировано");
    // Stays null when there is no tree. The message is then stored but not added to a list in
    // memory.
    TVectorTreeStruct* prepared = e_.Tree ? e_.Tree->FindByTreeId(kTreePrepared) : nullptr;
    auto record = e_.SaveFileToDB(package, prepared, 1, &attachments, false, 0, rule.toBoard ? &rule.board : nullptr);
    std::error_code ec;
    // The package file is removed whether or not a record came back.
    fs::remove(platform::store_disk_path(package), ec);
    if (!record) return false;
    // A failed registration left its row in Errors only: it is not listed
    // under Prepared, where the send run would take it.
    if (record->errorFlag) return false;
    // Ownership of the record passes to the Prepared node.
    if (prepared) prepared->messages.push_back(std::move(record));
    return true;
  }

  TExchangeEngine& e_;
  MainState& st_;
  IExchangeUi& ui_;
  // Files attempted in this run, over all rules; compared with 10 before giving way to a receive.
  int taken_ = 0;
  // Bytes of the attachments taken in this run, the basis of the free-space test.
  uint64_t total_ = 0;
};

}  // namespace

void TExchangeEngine::RunAutoDistribution() { AutoDistribution(*this).Run(); }
