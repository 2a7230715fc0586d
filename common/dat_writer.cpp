// The container's writer: one directory record per walked folder, one file
// record per file, new volumes at the size limit. The volume is opened for
// each record group and closed after it, so a caller may append its own
// records to the volume named in its buffer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <new>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/dat_container.h"
#include "common/dat_report.h"
#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace common {
namespace {

namespace fs = std::filesystem;
using dat_detail::FileNamePart;
using dat_detail::FolderPart;
using dat_detail::Format;
using dat_detail::PutU32;
using dat_detail::Report;

// Unit of the copy loops: file data passes through one block of this size, so memory use does not
// grow with the file.
constexpr size_t kBlock = 1u << 20;
constexpr mode_t kVolumeMode = 0600;  // settings exports carry protected passwords

// A volume write that failed: handled as the unexpected error it is.
struct WriteFailure {
  int err;
};

// Sole owner of a descriptor, with -1 for none. Copying is barred because two owners would close
// the same number twice, the second time perhaps after the system had given it to another file.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives the descriptor up without closing it; File uses this to move the next volume into the
  // place of the current one.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor before taking the new one; called without an argument it closes
  // early, ahead of the destructor.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// write may take fewer bytes than asked, so the loop moves on by what was taken until nothing is
// left. An interrupted call is repeated; other errors leave as WriteFailure, which Walk::Folder
// and AppendDatabaseRecord catch.
void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw WriteFailure{errno};
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Start of a record: kind, name length, then the name without a terminator. A two-byte name gives
// 4 + 4 + 2 = 10 bytes, with the length stored as 02 00 00 00. A directory record ends here; file
// and database records go on with a 32-bit data length and the data.
std::string RecordHead(uint32_t kind, std::string_view name) {
  std::string head;
  head.reserve(8 + name.size());
  PutU32(head, kind);
  PutU32(head, static_cast<uint32_t>(name.size()));
  head.append(name);
  return head;
}

// Opens a volume for appending (made when missing); -1 with *err as the
// system's error number.
int OpenVolume(std::string_view path, unsigned* err) {
  // O_APPEND puts each write at the current end of the file, so records follow whatever was added
  // since the volume was last closed. The mode counts only when the file is created; an existing
  // volume keeps its own.
  int fd = ::open(platform::store_disk_path(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kVolumeMode);
  if (fd < 0) *err = platform::win_error_from_errno(errno);
  return fd;
}

// lstat looks at the name itself, so a link whose target is gone still counts as present and
// NextVolumeName passes over it.
bool PathExists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Local date as eight digits. tm_year counts from 1900 and tm_mon from 0, so 124, 2 and 5 give
// 20240305.
std::string Today() {
  std::tm tm{};
  platform::local_time(platform::now_seconds(), tm);
  return Format("%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The two names are kept apart on purpose: name goes into records and texts, disk opens the entry
// even when its name has no exact Windows-1251 form.
struct Entry {
  std::string name;  // Windows-1251, as recorded
  fs::path disk;     // the entry itself
  bool folder;
};

// The entries of a folder in name order: real folders (a link to a folder
// is not walked, so no walk can loop) and regular files, a link to one
// included. False when the folder cannot be listed.
bool ListFolder(const fs::path& folder, std::vector<Entry>& out, unsigned* err) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    *err = platform::win_error_from_errno(ec.value());
    return false;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    std::error_code sec;
    // The status of the entry itself is taken first, so a link to a folder is not seen as a
    // folder; its target is then looked up, is not a regular file either, and the entry is left
    // out.
    fs::file_status own = fs::symlink_status(p, sec);
    bool folder_entry = fs::is_directory(own);
    if (!folder_entry) {
      fs::file_status target = fs::is_symlink(own) ? fs::status(p, sec) : own;
      if (!fs::is_regular_file(target)) continue;
    }
    out.push_back({platform::program_name(p.filename()), p, folder_entry});
  }
  // Directory iteration has no promised order. Sorting by the recorded bytes gives the same record
  // order for the same names, with files and folders mixed.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return true;
}

// State of one ExportToArch call. Folder writes a directory record, lists the folder, hands files
// to File and calls itself for sub-folders. The volume name travels by reference through all
// levels, so when File moves to a new volume, the folders above go on in that one too. options_ is
// a reference, so the caller's options must outlive the walk.
class Walk {
 public:
  explicit Walk(const DatOptions& options) : options_(options), report_(options), today_(Today()) {}

  // src is the folder as the texts name it; src_disk the folder itself (a
  // name without a Windows-1251 form is still found).
  int Folder(std::string_view src, const fs::path& src_disk, std::string_view prefix, std::string& container,
             int declared);

 private:
  int File(std::string_view src, std::string_view prefix, const Entry& entry, std::string& container);
  int OpenVolumeForFile(const std::string& container);
  bool Skipped(std::string_view src, const Entry& entry) const;
  bool Buffer();
  int Unexpected(std::string_view src, std::string_view prefix, const std::string& container);
  // The caller's sleep_ms replaces the real wait when it is set.
  void Sleep(unsigned ms) const {
    if (options_.sleep_ms)
      options_.sleep_ms(ms);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  const DatOptions& options_;
  Report report_;
  // Taken once when the walk starts, so a walk that runs past midnight keeps testing against the
  // same date.
  std::string today_;
  // Not zero-filled: a walk packing many small files touches only what
  // they fill.
  std::unique_ptr<char[]> buffer_;
};

bool Walk::Skipped(std::string_view src, const Entry& entry) const {
  if (report_.manager()) {
    // Today's folder is the client's open day log; a file so named is data.
    return entry.folder && entry.name == today_;
  }
  // The joined path is searched for the date followed by a fixed folder and file name, so other
  // files in the day's folder are still packed. The test works on the text of src, which must
  // therefore contain the date folder.
  std::string full = std::string(src) + entry.name;
  return full.find(today_ + "\\Pelmora 5\\Pelmora 5.txt") != std::string::npos;
}

// Allocates on first use and keeps the block for the later files of the walk, sub-folders
// included. On false the shortage is already logged and File gives up on the file.
bool Walk::Buffer() {
  if (buffer_) return true;
  try {
    buffer_ = std::make_unique_for_overwrite<char[]>(kBlock);
    return true;
  } catch (const std::bad_alloc&) {
    report_.Log('E', report_.manager() ? "ExportToArch (9): Недостаточно памяти для выделения буфера"
                                       : "ExportToArch: Недостаточно памяти для выделения буфера");
    return false;
  }
}

// Common end for exceptions caught in Folder: logs source, prefix and current volume, then gives
// the result 0, so the exception goes no further up than the folder it struck.
int Walk::Unexpected(std::string_view src, std::string_view prefix, const std::string& container) {
  std::string s(src), p(prefix);
  if (report_.manager())
    report_.Log('E', "ERROR : ExportToArch: [%s] [%s] [%s] [%d]", s.c_str(), p.c_str(), container.c_str(),
                options_.packed_files ? 1 : 0);
  else
    report_.Log('E', "ExportToArch: Неизвестная ошибка [%s] [%s] [%s] [%d]", s.c_str(), p.c_str(),
                container.c_str(), 0);
  return 0;
}

// Results: 1 when the folder was worked through, 0 when it failed, -1 when the archive manager
// could not open a volume. A folder that cannot be listed also gives 1, since its directory record
// has been written by then.
int Walk::Folder(std::string_view src, const fs::path& src_disk, std::string_view prefix, std::string& container,
                 int declared) {
  const bool manager = report_.manager();
  // The log calls need zero-terminated text for %s, which a string_view does not promise, hence
  // the copies.
  const std::string src_text(src), prefix_text(prefix);
  try {
    // Checked before the volume is opened, so a refused folder neither creates a volume nor leaves
    // a record.
    if (prefix.size() > kDatMaxName) {
      report_.Log('E', "ExportToArch: Слишком длинное имя для архива [%s]", prefix_text.c_str());
      return 0;
    }
    // This test has to come before OpenVolume, which creates the missing file and would make it
    // look present.
    if (manager && !PathExists(platform::store_disk_path(container)))
      report_.Log('I', "ExportToArch (1): Файл архива не обнаружен, попытка создания : [%s]", container.c_str());
    unsigned err = 0;
    Fd volume(OpenVolume(container, &err));
    if (volume.get() < 0) {
      if (!manager) {
        report_.Log('E', "ExportToArch: Невозможно прочитать файл [%s]", container.c_str());
        return 0;
      }
      if (err == platform::kErrorAccessDenied)
        report_.Log('E', "ExportToArch (2): Доступ к файлу архива ограничен [%d][%s]", int(err), container.c_str());
      else
        report_.Log('E', "ExportToArch (3): Невозможно открыть файл архива [%d][%s]", int(err), container.c_str());
      return -1;
    }
    if (manager) report_.Log('I', "Запись [%i][%s]", int(kDatDirectory), prefix_text.c_str());
    std::string head = RecordHead(kDatDirectory, prefix);
    WriteAll(volume.get(), head.data(), head.size());
    // Closed before the entries are visited: File opens the volume itself and may switch to
    // another one, and deep nesting would otherwise hold one descriptor per level.
    volume.reset();

    std::vector<Entry> entries;
    if (!ListFolder(src_disk, entries, &err)) {
      if (manager)
        report_.Log('I', "Каталог пуст");
      else
        report_.Log('I', "Пропуск, атрибут неверен %s[%d]", src_text.c_str(), int(err));
      return 1;
    }
    int found = 0;
    for (const Entry& entry : entries) {
      // Runs for skipped entries as well, so the program's windows keep responding in a folder
      // with little to pack.
      report_.Pump();
      if (Skipped(src, entry)) continue;
      if (entry.folder) {
        // Names are joined without adding a separator, so src and a non-empty prefix must already
        // end in one. With prefix "Data\" and entry "Logs" the call below gets the prefix
        // "Data\Logs\", and its files are recorded as "Data\Logs\name".
        std::string sub = src_text + entry.name;
        report_.Log('I', manager ? "Найден каталог [%s]" : "Сканирование каталога [%s]", sub.c_str());
        // A failure inside a sub-folder ends only that sub-folder's walk.
        (void)Folder(sub + "\\", entry.disk, prefix_text + entry.name + "\\", container, declared + 1);
        continue;
      }
      ++found;
      int result = File(src, prefix, entry, container);
      // A file that fails ends this folder with its result, and the entries after it are not
      // visited. If this is a sub-folder, the parent drops the result and goes on with its next
      // entry.
      if (result != 1) return result;
    }
    // found counts the files of this folder alone, not those of sub-folders. A top-level call with
    // declared 0 logs no total, yet its sub-folders do, as they are called with declared + 1.
    if (declared > 0) {
      if (manager)
        report_.Log('I', "Заявлено [%i] объектов, найдено и заархивировано [%i] объектов", declared, found);
      else
        report_.Log('I', "Заархивировано [%i] файлов", found);
    }
    return 1;
  } catch (const WriteFailure&) {
    return Unexpected(src, prefix, container);
  } catch (const std::exception&) {
    return Unexpected(src, prefix, container);
  }
}

// Opens the volume for a file record; the archive manager tries once more
// after a second when access was denied. -1 when it stays closed.
int Walk::OpenVolumeForFile(const std::string& container) {
  unsigned err = 0;
  int fd = OpenVolume(container, &err);
  // In the client profile the first failure is final, and File logs it. The steps below, with the
  // notice to the client and the second try, belong to the archive manager.
  if (fd >= 0 || !report_.manager()) return fd;
  report_.Tell();
  report_.Show(kDatRed, true, "Доступ к файлу архива ограничен [%d][%s]", int(err), container.c_str());
  if (err != platform::kErrorAccessDenied) {
    report_.Log('E', "ExportToArch (5): Невозможно прочитать файл [%d][%s]", int(err), container.c_str());
    return -1;
  }
  report_.Log('E', "ExportToArch (4): Доступ к файлу архива ограничен [%d][%s]", int(err), container.c_str());
  report_.Log('I', "Попытка повторно открыть файл");
  // Gives whoever holds the volume a second to let go. The wait blocks the walk, and a second
  // failure ends it for this folder with -1.
  Sleep(1000);
  fd = OpenVolume(container, &err);
  if (fd < 0) {
    report_.Log('E', "ExportToArch (5): Невозможно прочитать файл [%d][%s]", int(err), container.c_str());
    return -1;
  }
  report_.Show(kDatBlack, false, "Доступ восстановлен");
  report_.Log('I', "Доступ восстановлен");
  return fd;
}

// Packs one file as a single record: opens the volume, moves to the next one if the limit would be
// passed, writes the head, then the length and the data. Returns 1 when the record is complete, 0
// when the file failed, and -1 when the archive manager could not open the current or the next
// volume. container is changed only by a move to the next volume.
int Walk::File(std::string_view src, std::string_view prefix, const Entry& entry, std::string& container) {
  const bool manager = report_.manager();
  const std::string src_text(src);
  const std::string record_name = std::string(prefix) + entry.name;
  const char* name = entry.name.c_str();
  report_.Log('I', "Найден файл [%s]", name);
  if (!manager) report_.Show(kDatBlack, false, "Экспорт :%s%s", src_text.c_str(), name);
  if (record_name.size() > kDatMaxName) {
    report_.Log('E', "ExportToArch: Слишком длинное имя для архива [%s]", record_name.c_str());
    return 0;
  }

  Fd volume(OpenVolumeForFile(container));
  if (volume.get() < 0) {
    if (manager) return -1;
    report_.Log('E', "ExportToArch: Невозможно прочитать файл [%s]", container.c_str());
    return 0;
  }
  struct stat st;
  // A size that cannot be read counts as 0, which also keeps the limit test below from starting a
  // new volume.
  uint64_t volume_size = ::fstat(volume.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  // stat follows links, so for a linked file this is the size of the target, whose data is what
  // gets packed.
  uint64_t file_size = ::stat(entry.disk.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  report_.Log('I', "Текущий размер архива %llu б", static_cast<unsigned long long>(volume_size));
  report_.Log('I', "Размер архивируемого файла %llu б", static_cast<unsigned long long>(file_size));
  // The data length is 32-bit: such a file is refused before its record
  // head, so the container stays readable.
  if (file_size > kDatMaxData) {
    report_.Log('E', "ExportToArch: Файл слишком велик для архива [%s%s] [%llu б]", src_text.c_str(), name,
                static_cast<unsigned long long>(file_size));
    return 0;
  }

  // With a limit of 1000, a volume of 600 still takes a file of 400, while one of 700 does not.
  // Heads and length fields are not counted, so a volume can end slightly above the limit. Files
  // are not split: one larger than the limit goes whole into the next volume, as the test is not
  // repeated there.
  if (volume_size + file_size > options_.volume_limit && volume_size > 0) {
    report_.Log('I', "Превышен общий размер [%llu б], будет создан следующий архив",
                static_cast<unsigned long long>(volume_size + file_size));
    std::string next = NextVolumeName(container, options_.profile);
    if (manager) report_.Log('I', "Продолжение архива: %s", next.c_str());
    // Stays in place when no free name was found and no open is tried: the names are all taken, so
    // "file exists" is the code to log.
    unsigned err = platform::kErrorFileExists;
    // Opened before the continuation record is written, so the current volume does not point to
    // one that could not be created.
    Fd next_volume(next.empty() ? -1 : OpenVolume(next, &err));
    if (next_volume.get() < 0) {
      if (!manager) {
        report_.Log('E', "ExportToArch: Невозможно прочитать файл [%s]", next.c_str());
        return 0;
      }
      if (err == platform::kErrorAccessDenied)
        report_.Log('E', "ExportToArch (6): Доступ к файлу архива ограничен [%d][%s]", int(err), next.c_str());
      else
        report_.Log('E', "ExportToArch (7): Невозможно прочитать файл [%d][%s]", int(err), next.c_str());
      return -1;
    }
    // Readers use only the file-name part; a path too long for a record
    // keeps just that part.
    std::string_view recorded = next.size() <= kDatMaxName ? std::string_view(next) : FileNamePart(next);
    // The walk's last record in the old volume; it names the file where reading goes on.
    std::string head = RecordHead(kDatContinuation, recorded);
    WriteAll(volume.get(), head.data(), head.size());
    // Closes the old volume and takes over the new one; the file's record is then written there.
    volume.reset(next_volume.release());
    // From here later files, the folders above and the caller all use the new volume.
    container = next;
  }

  if (manager) report_.Log('I', "Запись [%i][%s]", int(kDatFile), record_name.c_str());
  std::string head = RecordHead(kDatFile, record_name);
  WriteAll(volume.get(), head.data(), head.size());

  // The file can vanish between listing and packing. Its head is already written, so a zero length
  // completes the record, and the result 1 lets the walk go on.
  if (!PathExists(entry.disk)) {
    report_.Log('I', "Файл не существует [%s]", record_name.c_str());
    std::string zero;
    PutU32(zero, 0);
    WriteAll(volume.get(), zero.data(), zero.size());
    return 1;
  }

  fs::path staged;
  Fd source;
  // The archive manager packs from a copy in the staging folder, so changes made to the original
  // after copying do not reach the record. The client profile reads the file in place.
  if (manager) {
    const std::string& staging = options_.staging_folder;
    fs::path staging_disk = platform::store_disk_path(staging);
    std::error_code ec;
    if (!fs::is_directory(staging_disk, ec)) {
      report_.Log('I', "Create dir : %s", staging.c_str());
      fs::create_directories(staging_disk, ec);
    }
    report_.LogShow('I', kDatBlack, false, "Копирование файла : %s%s", src_text.c_str(), name);
    report_.Log('I', "Copy to : %s%s", staging.c_str(), name);
    bool copied = false;
    if (!staging.empty()) {
      // Uses the name on disk, not the recorded one, so a name without an exact Windows-1251 form
      // still gets its own copy.
      staged = staging_disk / entry.disk.filename();
      // A fresh copy each time: never written through a link left there.
      ::unlink(staged.c_str());
      // With no overwrite option the copy fails if something has appeared at that name since the
      // unlink.
      copied = fs::copy_file(entry.disk, staged, fs::copy_options::none, ec);
    }
    if (!copied) {
      // ec is empty when no copy was tried and no earlier call set an error; "not found" is then
      // reported in its place.
      unsigned code = platform::win_error_from_errno(ec ? ec.value() : ENOENT);
      report_.Log('E', "Ошибка копирования [%u].", code);
      report_.Show(kDatRed, true, "Ошибка копирования.");
      report_.Tell();
      return 0;
    }
    // O_NOFOLLOW makes the open fail if the staged name has become a link.
    source.reset(::open(staged.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (source.get() < 0) {
      report_.Log('E', "ExportToArch (8): Невозможно прочитать файл [%d][%s%s]",
                  int(platform::win_error_from_errno(errno)), staging.c_str(), name);
      ::unlink(staged.c_str());
      return 0;
    }
  } else {
    source.reset(::open(entry.disk.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) {
      report_.Log('E', "ExportToArch: Невозможно прочитать файл [%s%s]", src_text.c_str(), name);
      return 0;
    }
  }
  // Takes the error as an argument because errno may be changed by later calls. The value 0 it
  // gives is File's own result, so the loop can return it directly.
  auto read_failed = [&](int err) {
    if (manager) {
      report_.Log('E', "ExportToArch (8): Невозможно прочитать файл [%d][%s%s]",
                  int(platform::win_error_from_errno(err)), options_.staging_folder.c_str(), name);
      ::unlink(staged.c_str());
    } else {
      report_.Log('E', "ExportToArch: Невозможно прочитать файл [%s%s]", src_text.c_str(), name);
    }
    return 0;
  };
  // Measured on the descriptor that is read, since the file may have changed after file_size was
  // taken. This value goes into the record, so the 32-bit limit is tested once more.
  uint64_t length = ::fstat(source.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (length > kDatMaxData) {
    report_.Log('E', "ExportToArch: Файл слишком велик для архива [%s%s] [%llu б]", src_text.c_str(), name,
                static_cast<unsigned long long>(length));
    if (manager) ::unlink(staged.c_str());
    return 0;
  }
  // Obtained before the length is written, because once a length stands in the volume that many
  // bytes must follow it.
  if (!Buffer()) {
    if (manager) ::unlink(staged.c_str());
    return 0;
  }
  std::string length_field;
  PutU32(length_field, static_cast<uint32_t>(length));
  WriteAll(volume.get(), length_field.data(), length_field.size());
  // Exactly `length` bytes follow: a file that grows meanwhile is cut there,
  // one that shrinks fails the record.
  uint64_t done = 0;
  while (done < length) {
    // A file of 2,500,000 bytes is asked for in blocks of 1,048,576, 1,048,576 and 402,848. With
    // length 0 the loop does not run, and the record ends at its length field.
    size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, length - done));
    ssize_t n = ::read(source.get(), buffer_.get(), want);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes means the file ended early. read sets no errno for that, so ENODATA stands
    // in.
    if (n <= 0) return read_failed(n < 0 ? errno : ENODATA);
    done += static_cast<uint64_t>(n);
    report_.Log('I', "Прочитано %llu б из %llu б", static_cast<unsigned long long>(done),
                static_cast<unsigned long long>(length));
    WriteAll(volume.get(), buffer_.get(), static_cast<size_t>(n));
    report_.Log('I', "Записано %llu б из %llu б", static_cast<unsigned long long>(done),
                static_cast<unsigned long long>(length));
  }
  report_.Log('I', "Достигнут конец файла");
  report_.Log('I', "Файл заархивирован [%s]", record_name.c_str());
  volume.reset();
  source.reset();
  if (manager) {
    ::unlink(staged.c_str());
    // Reached only after all data was written, so a file that failed or had vanished is not
    // listed.
    if (options_.packed_files) options_.packed_files->push_back(src_text + entry.name);
  }
  return 1;
}

}  // namespace

// Both source_folder and a non-empty name_prefix must end in a separator, as entry names are
// appended directly. On return container names the volume in use last, which is where the caller
// should append records of its own.
int ExportToArch(std::string_view source_folder, std::string_view name_prefix, std::string& container,
                 int declared_count, const DatOptions& options) {
  Walk walk(options);
  return walk.Folder(source_folder, platform::store_disk_path(source_folder), name_prefix, container,
                     declared_count);
}

// Gives the first free name after current, or an empty string when none is left; the file is not
// created here.
std::string NextVolumeName(std::string_view current, DatProfile profile) {
  const std::string folder(FolderPart(current));
  std::string_view file = FileNamePart(current);
  constexpr unsigned kLast = 9999;
  if (profile == DatProfile::kClient) {
    // Searching the file-name part leaves dots in folder names alone. "logs.dat" gives "logs.01",
    // or "logs.02" if that exists; from "logs.01" the count starts at 1 again and passes over the
    // names in use.
    size_t dot = file.rfind('.');
    std::string base = folder + std::string(dot == std::string_view::npos ? file : file.substr(0, dot));
    for (unsigned n = 1; n <= kLast; ++n) {
      std::string candidate = base + Format(".%02u", n);
      if (!PathExists(platform::store_disk_path(candidate))) return candidate;
    }
    return {};
  }
  // stem "_" number ".dat": the stem is everything before the last "_".
  std::string_view stem = file;
  if (stem.size() >= 4 && platform::cp1251_iequal(stem.substr(stem.size() - 4), ".dat"))
    stem.remove_suffix(4);
  unsigned number = 0;
  // "logs_07.dat" gives stem "logs" and number 7, so the search starts at "logs_08.dat". Without
  // "_" the number stays 0: "logs.dat" leads to "logs_01.dat".
  if (size_t cut = stem.rfind('_'); cut != std::string_view::npos) {
    std::string_view digits = stem.substr(cut + 1);
    for (char c : digits) {
      // Stopping once the number is above 9999 keeps it at 99999 or less, so it cannot overflow.
      // With such a number the loop below does not run and the result is empty.
      if (c < '0' || c > '9' || number > kLast) break;
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    stem = stem.substr(0, cut);
  }
  // Lower numbers that have become free are not used again. The last one tried is 10000, so
  // "logs_9999.dat" still has one successor.
  for (unsigned n = number + 1; n <= kLast + 1; ++n) {
    std::string candidate = folder + std::string(stem) + Format("_%02u.dat", n);
    if (!PathExists(platform::store_disk_path(candidate))) return candidate;
  }
  return {};
}

// Appends a directory record for folder and a database record to the named volume. The volume
// limit is not applied, so no new volume is started here. folder must end in a separator, because
// the database's file name is joined straight to it.
DatAppendResult AppendDatabaseRecord(std::string_view volume_path, std::string_view folder,
                                     std::string_view database) {
  // The database is opened and measured first: a record that cannot be
  // completed is never begun.
  Fd db(::open(platform::store_disk_path(database).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (db.get() < 0 || ::fstat(db.get(), &st) != 0)
    return {DatAppendResult::kDatabaseNotRead, platform::win_error_from_errno(errno)};
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  if (length > kDatMaxData) return {DatAppendResult::kDatabaseTooLarge, 0};
  std::vector<char> block;
  try {
    // The block is obtained before the volume is opened, so a lack of memory leaves the volume
    // untouched.
    block.resize(kBlock);
  } catch (const std::bad_alloc&) {
    return {DatAppendResult::kDatabaseNotRead, platform::kErrorNotEnoughMemory};
  }
  unsigned err = 0;
  Fd volume(OpenVolume(volume_path, &err));
  if (volume.get() < 0) return {DatAppendResult::kVolumeNotOpened, err};
  try {
    // Both heads and the data length are gathered in one buffer and written together, ahead of the
    // data.
    std::string head = RecordHead(kDatDirectory, folder);
    head += RecordHead(kDatDatabase, std::string(folder) + std::string(FileNamePart(database)));
    PutU32(head, static_cast<uint32_t>(length));
    WriteAll(volume.get(), head.data(), head.size());
    uint64_t done = 0;
    while (done < length) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, length - done));
      ssize_t n = ::read(db.get(), block.data(), want);
      if (n < 0 && errno == EINTR) continue;
      // Ends the call when the database shrinks while being read: a read of 0 is reported as end
      // of file, an error with its own code.
      if (n <= 0)
        return {DatAppendResult::kDatabaseNotRead,
                n < 0 ? platform::win_error_from_errno(errno) : unsigned(platform::kErrorHandleEof)};
      WriteAll(volume.get(), block.data(), static_cast<size_t>(n));
      done += static_cast<uint64_t>(n);
    }
  } catch (const WriteFailure& failure) {
    return {DatAppendResult::kWriteFailed, platform::win_error_from_errno(failure.err)};
  }
  return {};
}

}  // namespace common
