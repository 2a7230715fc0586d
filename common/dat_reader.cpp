// The container's reader. Names come from outside: each must be one the
// caller admits and made of single path components; targets are reached
// from the destination folder one component at a time without following a
// link, and each file is written under a temporary name and renamed after
// its last byte, so a damaged container leaves no partial file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/dat_container.h"
#include "common/dat_report.h"
#include "platform/cp1251.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/system_info.h"

namespace common {
namespace {

namespace fs = std::filesystem;
using dat_detail::FileNamePart;
using dat_detail::FolderPart;
using dat_detail::Format;
using dat_detail::GetU32;
using dat_detail::Report;

// Data moves in blocks of 1048576 bytes, so a record's length field never decides how much memory
// is allocated for its data.
constexpr size_t kBlock = 1u << 20;
// Indexed directly by a record's kind, so a kind above kDatDatabase must be turned away before the
// lookup. Run handles continuations earlier, and DatNameAdmitted tests the kind first.
constexpr unsigned kKindBit[] = {1u << kDatDirectory, 1u << kDatFile, 1u << kDatDatabase};
constexpr unsigned kDirs = 1u << kDatDirectory;
constexpr unsigned kDirsAndFiles = (1u << kDatDirectory) | (1u << kDatFile);
constexpr unsigned kFiles = 1u << kDatFile;
constexpr unsigned kDatabases = 1u << kDatDatabase;

// A database is admitted straight inside the last folder, while the folder itself may appear as a
// directory record. A plain file there matches no rule, which Run treats as damage.
constexpr DatNameRule kArchiveRules[] = {
    {kDirsAndFiles, "data\\files\\", DatNameRule::kBelow},
    {kDirsAndFiles, "data\\logs\\", DatNameRule::kBelow},
    {kDirs, "data\\arch\\", DatNameRule::kExact},
    {kDatabases, "data\\arch\\", DatNameRule::kDatabase},
};

// No rule here carries the database bit, so a database record in a container read with this table
// counts as damage.
constexpr DatNameRule kSettingsRules[] = {
    {kDirsAndFiles, "data\\", DatNameRule::kBelow},
    {kDirs, "PelmoraArchive\\", DatNameRule::kExact},
    {kDirsAndFiles, "PelmoraArchive\\data\\", DatNameRule::kBelow},
    {kDirsAndFiles, "PelmoraArchive\\logs\\", DatNameRule::kBelow},
    {kFiles, "PelmoraArchive\\archs.ini", DatNameRule::kExact},
};

// The reader ends on damage, on a missing volume and on lack of space.
struct Damage {};
// Ends the run with an empty result. Run adds no message when it catches this, so a place that has
// something to tell must report it before throwing.
struct Stop {};
// A read or write call that failed, as opposed to data that ran out. Run's catch-all turns it into
// the #300 log line.
struct IoError {};

// Sole owner of a descriptor; any negative value means none. Copying is disabled because two
// owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes the old descriptor before storing the new one, so it must not be handed the descriptor
  // it already holds.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// One volume read front to back through a buffer.
class Volume {
 public:
  // Resets the position and the buffer bounds, so one object can be reopened for the next volume
  // of a chain without serving bytes left over from the previous one.
  bool Open(const fs::path& path, int* err) {
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd_.get() < 0) {
      *err = errno;
      return false;
    }
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      *err = errno;
      fd_.reset();
      return false;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    // Device and inode identify the file itself, so a volume reached again under another name or
    // through a link is still recognised.
    id_ = {st.st_dev, st.st_ino};
    pos_ = 0;
    begin_ = end_ = 0;
    return true;
  }
  void Close() { fd_.reset(); }
  uint64_t size() const { return size_; }
  uint64_t pos() const { return pos_; }
  std::pair<dev_t, ino_t> id() const { return id_; }

  // Up to n bytes; fewer only at the end of the volume.
  size_t Read(char* dst, size_t n) {
    size_t got = 0;
    while (got < n) {
      if (begin_ == end_) {
        // With the buffer drained and at least 65536 bytes still wanted, the data goes straight to
        // the caller and skips a copy. Raw comes back short only at the end of the file, so
        // returning at once is correct even when fewer bytes arrived.
        if (n - got >= buffer_.size()) {
          size_t direct = Raw(dst + got, n - got);
          got += direct;
          pos_ += direct;
          return got;
        }
        end_ = Raw(buffer_.data(), buffer_.size());
        begin_ = 0;
        if (end_ == 0) break;
      }
      size_t take = std::min(n - got, end_ - begin_);
      std::copy_n(buffer_.data() + begin_, take, dst + got);
      begin_ += take;
      got += take;
      // pos_ counts bytes handed out, not bytes fetched. After the first 4-byte read it is 4,
      // although up to 65536 bytes are already in the buffer.
      pos_ += take;
    }
    return got;
  }
  // got lets a caller tell a clean end from a cut record: 0 means the volume ended exactly between
  // fields, 1 to 3 mean it ended inside this one. *v is left untouched on failure.
  bool ReadU32(uint32_t* v, size_t* got = nullptr) {
    unsigned char b[4];
    size_t n = Read(reinterpret_cast<char*>(b), 4);
    if (got) *got = n;
    if (n != 4) return false;
    *v = GetU32(b);
    return true;
  }

 private:
  size_t Raw(char* dst, size_t n) {
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::read(fd_.get(), dst + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      // A failed read must not look like a short one, since callers take short reads for the end
      // of the volume or for damage.
      if (r < 0) throw IoError{};
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  }

  Fd fd_;
  uint64_t size_ = 0, pos_ = 0;
  std::pair<dev_t, ino_t> id_{};
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
  size_t begin_ = 0, end_ = 0;
};

// A name's parts between "\" (one leading and one trailing "\" aside), each
// a single path component. False when a part is not.
bool SplitName(std::string_view name, std::vector<std::string>& parts, bool* trailing) {
  parts.clear();
  if (!name.empty() && name.front() == '\\') name.remove_prefix(1);
  *trailing = !name.empty() && name.back() == '\\';
  if (*trailing) name.remove_suffix(1);
  if (name.empty()) return false;
  while (true) {
    size_t cut = name.find('\\');
    std::string_view part = name.substr(0, cut);
    if (!platform::is_single_component(part)) return false;
    parts.emplace_back(part);
    if (cut == std::string_view::npos) return true;
    name.remove_prefix(cut + 1);
  }
}

// Compares the recorded bytes after dropping one leading "\", as SplitName does, so
// "\data\files\a" and "data\files\a" are judged alike. It looks at prefixes only and relies on
// SplitName for the check of the components; callers need both to succeed.
bool Admitted(uint32_t kind, std::string_view name, std::span<const DatNameRule> rules) {
  if (!name.empty() && name.front() == '\\') name.remove_prefix(1);
  for (const DatNameRule& rule : rules) {
    if (!(rule.kinds & kKindBit[kind])) continue;
    switch (rule.match) {
      case DatNameRule::kExact:
        // The rule's own trailing "\" counts: "data\arch\" matches the rule of that name,
        // "data\arch" does not.
        if (name == rule.name) return true;
        break;
      case DatNameRule::kBelow:
        // The prefix test applies only to rules ending in "\", so that a rule "data\logs" could
        // not admit "data\logs2\a". Without that ending the rule matches just its exact name.
        if (name == rule.name || (rule.name.ends_with('\\') && name.starts_with(rule.name))) return true;
        break;
      case DatNameRule::kDatabase: {
        if (!name.starts_with(rule.name)) break;
        std::string_view file = name.substr(rule.name.size());
        // More than four characters are needed, so a bare ".qdb" is refused, and a further "\" is
        // refused too: "data\arch\old.qdb" passes, "data\arch\sub\old.qdb" does not.
        if (file.size() > 4 && file.find('\\') == std::string_view::npos &&
            platform::cp1251_iequal(file.substr(file.size() - 4), ".qdb"))
          return true;
        break;
      }
    }
  }
  return false;
}

// The archive manager unpacks message files into data\files\archtemp\.
std::string ArchtempName(std::string_view name) {
  static constexpr std::string_view kMessages = "data\\files";
  static constexpr std::string_view kFilesSlash = "data\\files\\";
  if (name.find(kMessages) == std::string_view::npos) return std::string(name);
  std::string out = "data\\files\\archtemp\\";
  if (size_t at = name.find(kFilesSlash); at != std::string_view::npos) out += name.substr(at + kFilesSlash.size());
  return out;
}

// Rules and splitting work on the bytes as recorded; conversion happens here, a component at a
// time, when a name is about to reach the file system.
std::string DiskPart(const std::string& part) { return platform::cp1251_to_utf8(part); }

// The destination folder, reached one component at a time.
class Destination {
 public:
  // The error code of the creation is not examined, because opening the folder right after decides
  // whether it can be used. Links in the root's own path are followed; the no-link rule starts
  // below it.
  bool Open(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    root_.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return root_.get() >= 0;
  }
  // The folder of the first n parts; missing ones are made when asked
  // (*made tells whether the last one was). -1 when it cannot be had.
  int Folder(const std::vector<std::string>& parts, size_t n, bool create, bool* made = nullptr) {
    if (made) *made = false;
    std::string key;
    // The parts contain no "\", so joining them with it gives different folders different keys:
    // "data" and "arch" give "data\arch\".
    for (size_t i = 0; i < n; ++i) key += parts[i] + '\\';
    if (n == 0) return root_.get();
    if (cached_.get() >= 0 && key == cached_key_) return cached_.get();
    int dir = root_.get();
    Fd held;
    for (size_t i = 0; i < n; ++i) {
      std::string part = DiskPart(parts[i]);
      // O_NOFOLLOW makes a link in this position fail instead of leading out of the destination,
      // and O_DIRECTORY refuses a plain file.
      int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT && create) {
        // EEXIST is accepted because something else may have made the entry since the failed open.
        // The second open still refuses it if it is a link or not a folder.
        if (::mkdirat(dir, part.c_str(), 0777) != 0 && errno != EEXIST) return -1;
        if (made && i + 1 == n) *made = true;
        next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (next < 0) return -1;
      // This closes the parent, so it has to come after the child was opened relative to it. The
      // root is never put into held and therefore stays open.
      held.reset(next);
      dir = next;
    }
    // held closes its descriptor on return, so the cache keeps a duplicate. If dup fails, the
    // cache holds -1 and the next call walks the path again despite the stored key.
    cached_.reset(::dup(held.get()));
    cached_key_ = key;
    return cached_.get();
  }
  bool Exists(const std::vector<std::string>& parts, size_t n) {
    struct stat st;
    if (n == 0) return true;
    int dir = Folder(parts, n - 1, false);
    // The entry itself is examined, so a link whose target is gone still counts as existing and
    // its name is not taken for free. A folder that cannot be opened gives false.
    return dir >= 0 && ::fstatat(dir, DiskPart(parts[n - 1]).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }

 private:
  Fd root_;
  Fd cached_;
  std::string cached_key_;
};

// A file being written under a temporary name in its folder.
class PendingFile {
 public:
  ~PendingFile() { Abandon(); }
  // dir is borrowed and has to stay open until Finish or Abandon. O_EXCL guarantees that the file
  // is new; a name already taken moves on to the next counter value, up to 100 tries, while any
  // other error ends the attempts. The 0600 mode stays with the file through the rename.
  bool Create(int dir) {
    static std::atomic<unsigned> counter{0};
    dir_ = dir;
    for (int attempt = 0; attempt < 100; ++attempt) {
      temp_ = Format(".dat-%d-%u.part", int(::getpid()), counter++);
      fd_.reset(::openat(dir, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd_.get() >= 0) return true;
      if (errno != EEXIST) break;
    }
    // After a collision temp_ names somebody else's file. Clearing it keeps the destructor from
    // unlinking that file.
    temp_.clear();
    return false;
  }
  void Write(const char* data, size_t size) {
    // write may accept fewer bytes than asked, so the loop advances by what was taken until
    // nothing is left.
    while (size > 0) {
      ssize_t n = ::write(fd_.get(), data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw IoError{};
      data += n;
      size -= static_cast<size_t>(n);
    }
  }
  // Renames the finished file to its name, replacing a file (never a
  // folder) of that name.
  bool Finish(const std::string& disk_name) {
    fd_.reset();
    if (::renameat(dir_, temp_.c_str(), dir_, disk_name.c_str()) != 0) {
      Abandon();
      return false;
    }
    // The temporary name no longer exists; forgetting it turns the destructor's Abandon into a
    // no-op.
    temp_.clear();
    return true;
  }
  // Can be called repeatedly. It also runs from the destructor, which is how the temporary file
  // goes away when an exception passes through a record.
  void Abandon() {
    fd_.reset();
    if (!temp_.empty()) ::unlinkat(dir_, temp_.c_str(), 0);
    temp_.clear();
  }

 private:
  int dir_ = -1;
  Fd fd_;
  std::string temp_;
};

class Reader {
 public:
  Reader(std::string_view destination, std::string& container, std::span<const DatNameRule> allowed,
         const DatOptions& options)
      : destination_(destination), container_(container), allowed_(allowed), options_(options), report_(options) {}

  std::string Run();

 private:
  bool manager() const { return report_.manager(); }
  bool EnoughSpace(bool first);
  void OpenNext(std::string_view recorded);
  std::string ReadName(uint32_t kind);
  uint32_t ReadLength();
  void Directory(const std::string& name);
  void FileRecord(const std::string& name, uint32_t length);
  void DatabaseRecord(const std::string& name, uint32_t length);
  bool CopyData(PendingFile* out, uint32_t length);
  void Skip(uint32_t length);
  [[noreturn]] void Damaged();
  std::string Result();

  // Used as text for log lines and for the returned path. Files are written through dest_'s
  // descriptors, not through this string.
  std::string destination_;
  // The caller's own string, rewritten by OpenNext whenever the chain moves on. It must outlive
  // the reader, as must the rules and the options.
  std::string& container_;
  std::span<const DatNameRule> allowed_;
  const DatOptions& options_;
  Report report_;
  fs::path destination_disk_;
  Destination dest_;
  Volume volume_;
  std::set<std::pair<dev_t, ino_t>> seen_;
  // Sized in Run rather than in the constructor, so that a failed allocation is caught there and
  // reported.
  std::vector<char> block_;
  // Counts finished files only; directories, empty files and databases do not raise it.
  int extracted_ = 0;
  bool have_database_ = false;
  std::string database_;   // the stored database's name
  std::string last_target_;
};

// Reports and ends the run. Files already renamed into place stay on disk, which is why the number
// extracted is part of the message.
void Reader::Damaged() {
  report_.Log('E', "Обнаружено нарушение целостности архива.");
  if (manager()) {
    report_.Show(kDatRed, true, "Обнаружено нарушение целостности архива.");
    report_.Tell();
    report_.LogShow('E', kDatRed, true, "Успешно извлечено %d объектов.", extracted_);
  } else {
    report_.Log('E', "Успешно извлечено %d объектов.", extracted_);
  }
  throw Damage{};
}

// Called for each volume as it is opened, with that volume's size alone. The destination must
// already exist, since the space is queried on its path.
bool Reader::EnoughSpace(bool first) {
  const double size = static_cast<double>(volume_.size());
  // The rule's figure is the space free for the caller (none when the
  // system cannot tell); the total and all free space are only logged.
  std::error_code ec;
  fs::space_info space = fs::space(destination_disk_, ec);
  if (ec) space = {0, 0, 0};
  uint64_t available = (options_.free_space ? options_.free_space(destination_disk_)
                                            : platform::free_disk_space(destination_disk_))
                           .value_or(0);
  report_.Log('I', "Размер архива %f (%f)", size, size / 1024);
  report_.Log('I', manager() && first ? "Необходимо свободного места %f" : "Нужно места %f", size * 3 / 1024);
  for (uint64_t figure : {available, static_cast<uint64_t>(space.capacity), static_cast<uint64_t>(space.free)})
    report_.Log('I', "Доступно %f (%f)", double(figure), double(figure) / 1024);
  // Strictly more than three times the volume is required: a volume of 100 MiB needs over 300 MiB,
  // and exactly 300 is refused. The wider type keeps the product from wrapping.
  if (static_cast<unsigned __int128>(available) > static_cast<unsigned __int128>(volume_.size()) * 3) return true;
  static constexpr char kNoSpace[] = "Недостаточно места на диске.";
  if (first && manager()) {
    report_.LogShow('E', kDatRed, true, "%s", kNoSpace);
    report_.Tell();
  } else {
    report_.Box(kNoSpace, true);
  }
  return false;
}

std::string Reader::ReadName(uint32_t kind) {
  uint32_t length = 0;
  if (!volume_.ReadU32(&length)) Damaged();
  if (length == 0 && kind == kDatDirectory) throw Stop{};  // the settings import's legacy form
  // The limit is checked before the string is allocated, so a damaged length field cannot ask for
  // gigabytes.
  if (length > kDatMaxName) Damaged();
  std::string name(length, '\0');
  if (volume_.Read(name.data(), length) != length) Damaged();
  return name;
}

uint32_t Reader::ReadLength() {
  uint32_t length = 0;
  if (!volume_.ReadU32(&length)) Damaged();
  report_.Log('I', "DEARCH FS=[%u]", length);
  return length;
}

// Reads past the data of a file that could not be created. Without this the next record would be
// parsed from the middle of that data.
void Reader::Skip(uint32_t length) {
  uint32_t left = length;
  while (left > 0) {
    size_t n = std::min<size_t>(left, block_.size());
    if (volume_.Read(block_.data(), n) != n) Damaged();
    left -= static_cast<uint32_t>(n);
  }
}

// Failure leaves by exception. With a length of 2621440 the blocks are 1048576, 1048576 and 524288
// bytes; a short read means that the volume ended inside the record, since data does not continue
// in the next volume.
bool Reader::CopyData(PendingFile* out, uint32_t length) {
  uint64_t done = 0;
  while (done < length) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(block_.size(), length - done));
    if (volume_.Read(block_.data(), n) != n) {
      out->Abandon();
      Damaged();
    }
    done += n;
    report_.Log('I', "Прочитано %llu б из %u б", static_cast<unsigned long long>(done), length);
    out->Write(block_.data(), n);
    report_.Log('I', "Записано %llu б из %u б", static_cast<unsigned long long>(done), length);
  }
  return true;
}

// Makes the intermediate folders as well. A failure is reported but does not end the run; files
// recorded below that folder then fail one by one and are skipped.
void Reader::Directory(const std::string& recorded) {
  std::string name = manager() ? ArchtempName(recorded) : recorded;
  std::vector<std::string> parts;
  bool trailing = false;
  SplitName(name, parts, &trailing);
  last_target_ = destination_ + name;
  // Has to be asked before Folder, which creates the directory and would make the answer always
  // true.
  if (manager() && !dest_.Exists(parts, parts.size()))
    report_.Log('I', "Create dir : %s%s", destination_.c_str(), name.c_str());
  if (dest_.Folder(parts, parts.size(), true) < 0) {
    report_.Log('E', "DEARCH Ошибка создания каталога: %s%s", destination_.c_str(), name.c_str());
    if (manager()) report_.Show(kDatRed, true, "Ошибка создания каталога: %s%s", destination_.c_str(), name.c_str());
  }
}

void Reader::FileRecord(const std::string& recorded, uint32_t length) {
  // No data bytes follow a zero length, so the stream is already at the next record. No file is
  // created and none is counted.
  if (length == 0) return;
  std::string name = manager() ? ArchtempName(recorded) : recorded;
  std::vector<std::string> parts;
  bool trailing = false;
  SplitName(name, parts, &trailing);
  last_target_ = destination_ + name;
  if (manager()) {
    report_.LogShow('I', kDatBlack, false, "Распаковка %d: %s", extracted_ + 1, name.c_str());
  } else {
    report_.Log('I', "DEARCH %s%s", destination_.c_str(), name.c_str());
  }
  PendingFile out;
  // The folder is not created here: it must exist already or come from an earlier directory
  // record. Those records go through the same renaming, so "data\files\" makes the archtemp folder
  // that the files need.
  int dir = trailing ? -1 : dest_.Folder(parts, parts.size() - 1, false);
  if (dir < 0 || !out.Create(dir)) {
    if (manager()) {
      report_.Log('E', "DEARCH Ошибка распаковки: %s", name.c_str());
      report_.Show(kDatRed, true, "Ошибка распаковки: %s", name.c_str());
    } else {
      report_.Log('E', "DEARCH Error open file ()");
    }
    Skip(length);
    return;
  }
  CopyData(&out, length);
  // The record's data has been consumed by now, so after a failed rename the run can go on with
  // the next record.
  if (!out.Finish(DiskPart(parts.back()))) {
    if (manager()) {
      report_.Log('E', "DEARCH Ошибка распаковки: %s", name.c_str());
      report_.Show(kDatRed, true, "Ошибка распаковки: %s", name.c_str());
    } else {
      report_.Log('E', "DEARCH Error open file ()");
    }
    return;
  }
  ++extracted_;
}

// The manager keeps the recorded name unless it is taken; otherwise the database gets a numbered
// name in data\arch. Unlike a file record, a database that cannot be stored ends the run.
void Reader::DatabaseRecord(const std::string& recorded, uint32_t length) {
  std::vector<std::string> parts;
  bool trailing = false;
  SplitName(recorded, parts, &trailing);
  std::string stored;  // relative to the destination
  std::vector<std::string> target_parts;
  int dir = -1;
  // Picks the first free number: with 0001 and 0002 present it returns the folder text plus
  // pelmora_arch_0003.qdb. It also leaves that name in target_parts, which the opening and
  // renaming below rely on. When all 9999 are taken it returns an empty string, and dir then stays
  // -1.
  auto numbered = [&](const std::string& folder_text) {
    for (unsigned n = 1; n <= 9999; ++n) {
      std::string file = Format("pelmora_arch_%04u.qdb", n);
      target_parts.back() = file;
      if (!dest_.Exists(target_parts, target_parts.size())) return folder_text + file;
    }
    return std::string();
  };
  if (manager()) {
    target_parts = parts;
    stored = recorded;
    if (!trailing && dest_.Exists(target_parts, target_parts.size()))
      stored = numbered(std::string(FolderPart(recorded)));
  } else {
    target_parts = {"data", "arch", ""};
    stored = numbered("\\data\\arch\\");
  }
  // Comes after the numbering because the existence checks may replace the cached folder
  // descriptor.
  if (!trailing && !stored.empty()) dir = dest_.Folder(target_parts, target_parts.size() - 1, false);
  last_target_ = destination_ + stored;
  report_.Log('I', "DEARCH %s", last_target_.c_str());
  PendingFile out;
  if (dir < 0 || !out.Create(dir)) {
    if (manager()) {
      report_.Log('E', "DEARCH Ошибка распаковки: %s", stored.c_str());
      report_.Show(kDatRed, true, "Ошибка распаковки: %s", stored.c_str());
    } else {
      report_.Log('E', "DEARCH Error open file ()");
    }
    throw Stop{};
  }
  CopyData(&out, length);
  if (!out.Finish(DiskPart(target_parts.back()))) {
    report_.Log('E', manager() ? "DEARCH Ошибка распаковки: %s" : "DEARCH Error open file ()", stored.c_str());
    throw Stop{};
  }
  have_database_ = true;
  // A later database record overwrites this, so the result names the last one stored.
  database_ = stored;
}

// Just the file name of the record is used, so the next volume is looked for in the folder of the
// current one. Whatever follows the continuation record in the old volume is not read.
void Reader::OpenNext(std::string_view recorded) {
  std::string_view file = FileNamePart(recorded);
  if (!platform::is_single_component(file)) Damaged();
  // Changed before the opening is tried, so on failure the caller's string names the volume that
  // was not found.
  container_ = std::string(FolderPart(container_)) + std::string(file);
  volume_.Close();
  report_.Log('I', "DEARCH %s", container_.c_str());
  int err = 0;
  if (!volume_.Open(platform::store_disk_path(container_), &err)) {
    report_.Box("Файл [" + container_ + "] не найден !", false);
    throw Stop{};
  }
  // A chain that comes back to a volume read before would never end.
  if (!seen_.insert(volume_.id()).second) Damaged();
  if (!EnoughSpace(false)) throw Stop{};
}

// The importer that is not the manager gets the default folder when no database was stored, which
// keeps a successful run distinct from the empty string of a failed one.
std::string Reader::Result() {
  if (manager()) return database_;
  return have_database_ ? database_ : std::string("\\data\\arch\\");
}

std::string Reader::Run() {
  try {
    try {
      block_.resize(kBlock);
    } catch (const std::bad_alloc&) {
      report_.Log('E', manager() ? "ImportFromArch 2: Недостаточно памяти для выделения буфера"
                                 : "ExportToArch: Недостаточно памяти для выделения буфера");
      return {};
    }
    destination_disk_ = platform::store_disk_path(destination_);
    int err = 0;
    // The container is opened first, so a missing one does not leave a newly created destination
    // folder behind.
    if (!volume_.Open(platform::store_disk_path(container_), &err) || !dest_.Open(destination_disk_)) {
      if (manager())
        report_.Log('E', "ERROR #300 DEARCH");
      else
        report_.Log('E', "%s #300 DEARCH", "[ERROR]");
      return {};
    }
    seen_.insert(volume_.id());
    if (!EnoughSpace(true)) return {};
    while (true) {
      report_.Log('I', "DEARCH FILE POS=[%llu]", static_cast<unsigned long long>(volume_.pos()));
      uint32_t kind = 0;
      size_t got = 0;
      bool whole = volume_.ReadU32(&kind, &got);
      report_.Log('I', "DEARCH SZ=[%d] state=[%u]", int(got), whole ? kind : 0u);
      // Zero bytes at a record boundary is the normal end of the container. One to three bytes
      // fall through to the damage check.
      if (got == 0) break;
      if (!whole || kind > kDatContinuation) Damaged();
      std::string name = ReadName(kind);
      report_.Log('I', "DEARCH SZ=[%d] FN=[%s]", int(name.size()), name.c_str());
      if (kind == kDatContinuation) {
        OpenNext(name);
        continue;
      }
      std::vector<std::string> parts;
      bool trailing = false;
      // The name is judged as recorded, before any renaming and before its data length is read.
      // The handlers split it again without testing the result, relying on this check.
      if (!SplitName(name, parts, &trailing) || !Admitted(kind, name, allowed_)) Damaged();
      if (kind == kDatDirectory) {
        Directory(name);
      } else if (kind == kDatFile) {
        FileRecord(name, ReadLength());
      } else {
        DatabaseRecord(name, ReadLength());
      }
    }
    volume_.Close();
    if (manager() && !have_database_) {
      report_.LogShow('E', kDatRed, true, "Не достигнут конец архива. Файл архивной БД не определен.");
      report_.LogShow('E', kDatRed, true, "Успешно извлечено %d объектов.", extracted_);
      report_.Tell();
      return {};
    }
    return Result();
  } catch (const Damage&) {
    return {};
  } catch (const Stop&) {
    return {};
  } catch (...) {
    if (manager()) {
      report_.Log('E', "ERROR #300 DEARCH");
      return {};
    }
    report_.Log('E', "%s #300 DEARCH", "[ERROR]");
    // The other importer gets the path being worked on when reading or writing failed, so a
    // non-empty result does not by itself prove success. It is empty if no record had set a target
    // yet.
    return last_target_;
  }
}

}  // namespace

std::span<const DatNameRule> ArchiveNameRules() { return kArchiveRules; }

// The kind test must stay first, because Admitted uses the kind as an array index.
bool DatNameAdmitted(uint32_t kind, std::string_view name, std::span<const DatNameRule> rules) {
  std::vector<std::string> parts;
  bool trailing = false;
  return kind <= kDatDatabase && SplitName(name, parts, &trailing) && Admitted(kind, name, rules);
}
std::span<const DatNameRule> SettingsNameRules() { return kSettingsRules; }

// On return container names the last volume the reader turned to, which differs from the argument
// if the chain moved on.
std::string ImportFromArch(std::string_view destination, std::string& container,
                           std::span<const DatNameRule> allowed, const DatOptions& options) {
  Reader reader(destination, container, allowed, options);
  return reader.Run();
}

// Walks the same record layout as the reader but writes nothing and does not apply the name rules,
// so the names passed to each are raw. Returns true only when the chain ends on a record boundary;
// reason is set on failure and may be null.
bool ListDatRecords(std::string_view container, const std::function<void(const DatRecordInfo&)>& each,
                    std::string* reason) {
  static constexpr char kDamage[] = "Обнаружено нарушение целостности архива.";
  auto fail = [&](std::string text) {
    if (reason) *reason = std::move(text);
    return false;
  };
  std::string current(container);
  Volume volume;
  int err = 0;
  if (!volume.Open(platform::store_disk_path(current), &err)) return fail("Файл [" + current + "] не найден !");
  std::set<std::pair<dev_t, ino_t>> seen{volume.id()};
  std::vector<char> skip(kBlock);
  try {
    while (true) {
      DatRecordInfo info;
      info.volume = current;
      size_t got = 0;
      if (!volume.ReadU32(&info.kind, &got)) {
        if (got == 0) return true;
        return fail(kDamage);
      }
      uint32_t length = 0;
      // A zero name length is accepted here, whereas the extracting reader stops at a directory
      // record that has one.
      if (info.kind > kDatContinuation || !volume.ReadU32(&length) || length > kDatMaxName) return fail(kDamage);
      info.name.resize(length);
      if (volume.Read(info.name.data(), length) != length) return fail(kDamage);
      if (info.kind == kDatFile || info.kind == kDatDatabase) {
        uint32_t data = 0;
        if (!volume.ReadU32(&data)) return fail(kDamage);
        info.data_length = data;
        for (uint32_t left = data; left > 0;) {
          size_t n = std::min<size_t>(left, skip.size());
          if (volume.Read(skip.data(), n) != n) return fail(kDamage);
          left -= static_cast<uint32_t>(n);
        }
      }
      // Called after the record's data was read in full, so a cut record is not listed, though
      // earlier ones already were. For a continuation, info.volume is still the volume that holds
      // the record.
      each(info);
      if (info.kind == kDatContinuation) {
        std::string_view file = FileNamePart(info.name);
        if (!platform::is_single_component(file)) return fail(kDamage);
        current = std::string(FolderPart(current)) + std::string(file);
        // Opening closes the previous volume and starts at offset 0, so the loop resumes with the
        // new volume's first record.
        if (!volume.Open(platform::store_disk_path(current), &err)) return fail("Файл [" + current + "] не найден !");
        if (!seen.insert(volume.id()).second) return fail(kDamage);
      }
    }
  } catch (const IoError&) {
    return fail("ERROR #300 DEARCH");
  }
}

}  // namespace common
