// TCArch: the package operations (log texts "CArch::...").
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "foundation/dn_helpers.h"
#include "gateway/carch.h"
#include "gateway/gateway_log.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace {

// Thrown by GW_REQUIRE when the constructor could not bind the library. The methods that use the
// macro inside a try block turn it into result 300; UpdateCrl has no such block and lets it pass
// to its caller.
struct Unbound : std::runtime_error {
  Unbound() : std::runtime_error("the library is not bound") {}
};

// Creation flags by package type: envelope, signature and the kind mark.
int FlagsOfType(int type) {
  // The three accepted types share the bits 0x03; type 0 adds 0x10 and type 1 adds 0x04.
  switch (type) {
    case 0: return 0x13;
    case 1: return 7;
    case 2: return 3;
    default: return 0x100;  // refused by the library as bad flags
  }
}

// Returns the path up to its last separator, without that separator: "C:\out\a.txt" gives
// "C:\out". A bare file name gives an empty string.
std::string FolderPart(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Counterpart of FolderPart: returns what follows the last separator, or the whole text when there
// is none.
std::string FilePart(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Device names that Windows reserves, with or without an extension.
bool IsReservedName(const std::string& component) {
  // Cuts at the first dot, not the last, so "nul.tar.gz" is compared as "NUL". Without a dot, the
  // whole component is kept.
  std::string base = component.substr(0, component.find('.'));
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  static const char* const kFixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* r : kFixed)
    if (base == r) return true;
  // The size test limits this to one digit from 1 to 9: COM1 matches, COM0 and COM10 do not.
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
         base[3] <= '9';
}

// A member name from a package is a relative path: every level must be one
// safe name, so extraction never reaches outside the target folder.
bool IsSafeMemberName(const char* name) {
  if (!name || !*name) return false;
  std::string text(name);
  size_t start = 0;
  // Takes one level per round, with either slash as separator. "docs\nul.txt" is refused at its
  // second level because "nul.txt" is a reserved name.
  while (start <= text.size()) {
    const size_t cut = text.find_first_of("\\/", start);
    const std::string part = text.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    // Windows drops a trailing dot or space from a file name, so such a name could end up meaning
    // a different file than the one that was checked.
    if (!platform::is_single_component(part) || IsReservedName(part) || part.back() == '.' || part.back() == ' ')
      return false;
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  return true;
}

}  // namespace

// To be called right after a failing library call, because the library reports the last error of
// the handle. `of` may be null, as in Close, where the handle has already gone.
TCArch::Detail TCArch::ArchDetail(int result, CArchHandle of, size_t text_size) {
  Detail d;
  d.code = CArchLastError(of);
  d.text = ArchText(result, d.code, text_size, 0);
  return d;
}

// Turns a result and its detailed code into text through a zero-filled buffer of `size` bytes.
// `size` must be at least 1, since the last byte is written below.
std::string TCArch::ArchText(int result, uint32_t detail, size_t size, int english) {
  std::vector<char> buffer(size, '\0');
  CArchGetErrorString(result, detail, buffer.data(), static_cast<uint32_t>(size), english);
  // Ends the text even if the library filled the whole buffer.
  buffer.back() = '\0';
  return buffer.data();
}

// Writes the time since `start`, a now_millis value, and only when DBG is set. Callers reach it at
// their normal end, so an early return or an exception leaves no timing line.
void TCArch::Timing(const char* name, int64_t start) {
  if (!reg_->DBG) return;
  GwLog(false, 'D', 128, "[DEBUG] %s, Time=[%s]", name, ElapsedText(platform::now_millis() - start).c_str());
}

void TCArch::EnsureTempFolder() {
  // With the error_code overload a failure does not throw, and Create goes on to the library call.
  // Only the last level is created, so data\files must already exist.
  std::error_code ec;
  std::filesystem::create_directory(platform::store_disk_path(reg_->workDir + "data\\files\\temp"), ec);
}

// Gives the package handle its proxy, wait time and other numbered parameters. Results are
// ignored, so a refused parameter does not fail Create or Open. Parameter 10 is sent on creation
// only, with 3 for type 0 and 0 for other types.
void TCArch::SetPackageParams(bool on_create, int type) {
  const std::string proxy = BuildProxyUrl(*reg_);
  const int32_t wait = reg_->CAServerWait, engines = type == 0 ? 3 : 0, flags = 1;
  CArchSetParam(Handle, 2, proxy.c_str(), static_cast<uint32_t>(proxy.size()), nullptr);
  CArchSetParam(Handle, 12, &wait, 4, nullptr);
  if (on_create) CArchSetParam(Handle, 10, &engines, 4, nullptr);
  CArchSetParam(Handle, 11, &flags, 4, nullptr);
}

// Runs one library call and exactly one of the two log callbacks. It suits calls that work on the
// current Handle, because the error detail is read from that handle.
template <class Call, class Error, class Success>
int TCArch::Simple(Call call, Error error_line, Success success_line) {
  const int result = call();
  // Stored before the callbacks run, since the error lines print LastResult.
  LastResult = result;
  if (result != 0)
    error_line(ArchDetail(result, Handle));
  else
    success_line();
  return result;
}

// Used as the first step inside a try block, so an unbound library ends in the same catch as any
// other exception and no null entry point is called.
#define GW_REQUIRE() \
  if (!bound_) throw Unbound()

// Registers the store for the current package. Like most operations here it returns 0 or the
// library's code, with 300 standing for an exception or an unbound library, and keeps the same
// value in LastResult.
int TCArch::SetStore(const std::string& host, int port, int lifetime) {
  try {
    GW_REQUIRE();
    const int64_t start = platform::now_millis();
    const int r = Simple(
        [&] { return CArchSetStore(Handle, host.c_str(), port, lifetime); },
        [&](const Detail& d) {
          GwLog(false, 'E', 256, "%s H[%08X]%d[%d][%s] CArch::SetStore(%s, %d, %d)[регистрация хранилища]",
                kErrorWord, H(), LastResult, d.code, d.text.c_str(), host.c_str(), port, lifetime);
        },
        [&] {
          GwLog(false, 'I', 256, "%s H[%08X]CArch::SetStore(%s, %d, %d)[регистрация хранилища]", kOkWord, H(),
                host.c_str(), port, lifetime);
        });
    Timing("CArchSetStore", start);
    return r;
  } catch (...) {
    GwLog(false, 'E', 256, "%s #300 CArch::SetStore(%s, %d, %d)[регистрация хранилища]", kErrorWord, host.c_str(),
          port, lifetime);
    return LastResult = 300;
  }
}

int TCArch::Create(const std::string& path, const std::string& subject, int type, int subject_length) {
  // Makes the log size grow with the subject: a subject_length of 100 gives 356, and zero or a
  // negative value gives 256.
  const int size = (subject_length > 0 ? subject_length : 0) + 256;
  try {
    GW_REQUIRE();
    EnsureTempFolder();
    const int64_t start = platform::now_millis();
    // The library gets the smaller of the requested length and the real size, so it is never told
    // to read past the string. A request of 50 for a 10-byte subject passes 10; a negative request
    // passes 0.
    const uint32_t length = static_cast<uint32_t>(
        std::min<size_t>(subject_length > 0 ? static_cast<size_t>(subject_length) : 0, subject.size()));
    const int r = LastResult = CArchCreate(&Handle, FlagsOfType(type), path.c_str(),
                                           reinterpret_cast<const uint8_t*>(subject.data()), length);
    if (r != 0) {
      const Detail d = ArchDetail(r, Handle);
      GwLog(true, 'E', size, "%s H[%08X]%d[%d][%s] CArch::Create(%s, %s)[создание сообщения]", kErrorWord, H(), r,
            d.code, d.text.c_str(), path.c_str(), subject.c_str());
      return r;
    }
    GwLog(false, 'I', size, "%s H[%08X]CArch::Create(%s, %s)[создание сообщения]", kOkWord, H(), path.c_str(),
          subject.c_str());
    // Runs only after success, because the parameters belong to the handle that CArchCreate has
    // just filled in.
    SetPackageParams(true, type);
    Timing("CArchCreate", start);
    return 0;
  } catch (...) {
    GwLog(true, 'E', size, "%s #300 CArch::Create(%s, %s)[создание сообщения]", kErrorWord, path.c_str(),
          subject.c_str());
    return LastResult = 300;
  }
}

// The library fills both Handle and flags. A failure is logged with its detail, and the code is
// returned unchanged after the parameters are sent.
int TCArch::Open(const std::string& path, uint32_t& flags) {
  try {
    GW_REQUIRE();
    const int64_t start = platform::now_millis();
    const int r = LastResult = CArchOpen(&Handle, &flags, path.c_str());
    if (r != 0) {
      const Detail d = ArchDetail(r, Handle);
      GwLog(true, 'E', 256, "%s H[%08X]%d[%d][%s] CArch::Open(%s)[открыть сообщение]", kErrorWord, H(), r, d.code,
            d.text.c_str(), path.c_str());
    } else {
      GwLog(false, 'I', 256, "%s H[%08X]CArch::Open(%s, %u)[открыть сообщение]", kOkWord, H(), path.c_str(), flags);
    }
    // Also after a failed open: the library refuses them on the null handle.
    SetPackageParams(false, 0);
    Timing("CArchOpen", start);
    return r;
  } catch (...) {
    GwLog(true, 'E', 256, "%s #300 CArch::Open(%s)[открыть сообщение]", kErrorWord, path.c_str());
    return LastResult = 300;
  }
}

// Whatever happens, Handle is null afterwards, so later calls cannot use a closed package. Code 4
// is logged as a success but still returned as 4, which lets the caller tell it from 0.
int TCArch::Close() {
  try {
    GW_REQUIRE();
    const int r = LastResult = CArchClose(Handle);
    if (r == 0 || r == 4) {
      // 4: an envelope package abandoned before its recipients were written.
      GwLog(false, 'I', 256, "%s H[%08X]CArch::Close()[закрыть сессию]", kOkWord, H());
      Handle = nullptr;
      return r;
    }
    Handle = nullptr;  // the library released it
    // The released handle can no longer be asked, so the detail is read with null. The log line
    // below therefore prints the handle as 00000000.
    const Detail d = ArchDetail(r, nullptr);
    char line[1024];
    std::snprintf(line, sizeof line, "%d[%u][%s]", r, d.code, d.text.c_str());
    ui_->WritePane(clRed, kLogPaneBold, line);
    GwLog(false, 'E', 256, "%s H[%08X]%d[%d][%s] CArch::Close()[закрыть сессию]", kErrorWord, H(), r, d.code,
          d.text.c_str());
    return r;
  } catch (...) {
    // Cleared here too, so an exception leaves no old handle behind.
    Handle = nullptr;
    GwLog(false, 'E', 256, "%s #300 CArch::Close()[закрыть сессию]", kErrorWord);
    return LastResult = 300;
  }
}

int TCArch::RegCallbacker(void* user_data, CArchProgressCallback callback) {
  try {
    GW_REQUIRE();
    return Simple(
        [&] { return CArchRegCallbacker(Handle, user_data, callback); },
        [&](const Detail& d) {
          GwLog(false, 'E', 256, "%s H[%08X]%d[%d][%s] CArch::RegCallbacker()[визуализация]", kErrorWord, H(),
                LastResult, d.code, d.text.c_str());
        },
        [&] { GwLog(false, 'I', 256, "%s H[%08X]CArch::RegCallbacker()[визуализация]", kOkWord, H()); });
  } catch (...) {
    GwLog(false, 'E', 256, "%s #300 CArch::RegCallbacker()[визуализация]", kErrorWord);
    return LastResult = 300;
  }
}

// Hands the key container and the own name to the open package. Both strings also appear in the
// log line, whether the call succeeds or fails.
int TCArch::InitCrypt(const std::string& container, const std::string& own_name) {
  try {
    GW_REQUIRE();
    const int64_t start = platform::now_millis();
    const int r = Simple(
        [&] { return CArchInitCrypt(Handle, container.c_str(), own_name.c_str()); },
        [&](const Detail& d) {
          GwLog(false, 'E', 256, "%s H[%08X]%d[%d][%s] CArch::InitCrypt(%s, %s)[инициализация криптомодуля]",
                kErrorWord, H(), LastResult, d.code, d.text.c_str(), container.c_str(), own_name.c_str());
        },
        [&] {
          GwLog(false, 'I', 256, "%s H[%08X]CArch::InitCrypt(%s, %s)[инициализация криптомодуля]", kOkWord, H(),
                container.c_str(), own_name.c_str());
        });
    Timing("CArchInitCrypt", start);
    return r;
  } catch (...) {
    GwLog(false, 'E', 256, "%s #300 CArch::InitCrypt(%s, %s)[инициализация криптомодуля]", kErrorWord,
          container.c_str(), own_name.c_str());
    return LastResult = 300;
  }
}

// Adds the names one by one and removes from the vector those that cannot be used. The return
// value and LastResult can differ: a recipient the library refuses is removed and LastResult goes
// back to 0, while the returned code still reports the refusal.
int TCArch::SetRecipients(std::vector<std::string>& names, std::string& error_text) {
  int result = 0;
  try {
    GW_REQUIRE();
    const int64_t start = platform::now_millis();
    const std::string own = reg_->LastClientDN;
    // There is no increment here: after an erase the next name moves into position n, so n
    // advances only past names that stay.
    for (size_t n = 0; n < names.size();) {
      const std::string name = names[n];
      GwLog(false, 'D', 512, "Добавление адресата %s", name.c_str());
      LastResult = 0;
      GwLog(false, 'D', 512, "От %s", own.c_str());
      GwLog(false, 'D', 512, "Для %s", name.c_str());
      // Both names are brought into the same order of parts before comparing, so a different order
      // does not hide the own name. Dropping it is shown in the pane but does not count as a
      // failure.
      if (OrderDN(own) == OrderDN(name)) {
        ui_->WritePane(clRed, kLogPaneBold, "Ошибка : " + name);
        names.erase(names.begin() + static_cast<std::ptrdiff_t>(n));
        continue;
      }
      GwLog(false, 'D', 256, "CArchAddRecipient");
      const int64_t wait_start = platform::now_millis();
      Detail d;
      bool removed = false;
      // Repeats the same name while the detailed code is 2 and the wait lasts; success, a stop
      // request or another error leaves the loop. The pump runs in each round to keep the window
      // responsive.
      for (;;) {
        ui_->Pump();
        const int r = LastResult = CArchAddRecipient(Handle, name.c_str());
        GwLog(false, 'D', 256, "code=%d", r);
        if (r == 0) {
          ui_->WritePane(clGreen, kLogPaneBold, "Добавлен :" + name);
          GwLog(false, 'I', 256, "%s H[%08X]CArch::SetRecipients()[регистрация получателей]", kOkWord, H());
          error_text.clear();
          break;
        }
        d = ArchDetail(r, Handle);
        GwLog(false, 'E', 512, "%s H[%08X]%d[%d][%s] CArch::SetRecipients(%s)[регистрация получателей]", kErrorWord,
              H(), r, d.code, d.text.c_str(), name.c_str());
        error_text = "[" + name + "][" + std::to_string(r) + "][" + std::to_string(d.code) + "][" + d.text + "]";
        result = r;
        ui_->Pump();
        // A stop request ends the retries for this name, which remains in the list with LastResult
        // nonzero.
        if (ui_->StopRequested()) break;
        if (d.code == 2) {
          // The certificate store's server is out of reach: wait for it.
          if (platform::now_millis() - wait_start < int64_t{reg_->CAServerWait} * 1000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
          }
          break;
        }
        // Any code other than 2 is treated as final for this name: it is shown, erased and left
        // out of the package.
        ui_->WritePane(clRed, kLogPaneBold, name);
        ui_->WritePane(clRed, kLogPaneBold, "Ошибка : " + d.text);
        names.erase(names.begin() + static_cast<std::ptrdiff_t>(n));
        LastResult = 0;
        removed = true;
        break;
      }
      // Skips the increment, as position n already holds the next name.
      if (removed) continue;
      // Reached with a nonzero LastResult when the wait ran out or a stop was requested. The name
      // is shown with the last error text but not erased.
      if (LastResult != 0) {
        ui_->WritePane(clRed, kLogPaneBold, name);
        ui_->WritePane(clRed, kLogPaneBold, "Ошибка :" + d.text);
      }
      ++n;
    }
    // Closes the recipient list in the library. It is skipped when no name is left or LastResult
    // is not 0.
    if (LastResult == 0 && !names.empty()) {
      const int r = CArchEndRecipient(Handle);
      if (r != 0) {
        LastResult = result = r;
        const Detail d = ArchDetail(r, Handle);
        GwLog(false, 'E', 256, "%s H[%08X]%d[%d][%s] CArch::EndRecipient()[регистрация получателей]", kErrorWord, H(),
              r, d.code, d.text.c_str());
      }
    }
    Timing("CArchSetRecipients", start);
    return result;
  } catch (...) {
    GwLog(false, 'E', 256, "%s #300 CArch::SetRecipients()[регистрация получателей]", kErrorWord);
    error_text = (names.empty() ? std::string() : names.front()) + ".Установка получателей. Неопознанная ошибка.";
    return LastResult = 300;
  }
}

// Finds each file through a library listing of its own path and adds the entry whose name matches.
// A listing that fails ends the whole call at once; an entry that cannot be added is logged and
// the loop goes on.
int TCArch::AttachFiles(const std::vector<std::string>& paths) {
  try {
    GW_REQUIRE();
    const int64_t start = platform::now_millis();
    for (const std::string& path : paths) {
      const std::string folder = FolderPart(path), file = FilePart(path);
      const CArchFileEntry* entries = nullptr;
      uint32_t count = 0;
      // The full path is listed, not its folder; `folder` only serves the log lines.
      int r = LastResult = CArchListDir(Handle, path.c_str(), 0, &entries, &count);
      if (r != 0) {
        const Detail d = ArchDetail(r, Handle);
        GwLog(true, 'E', 256, "%s H[%08X]%d[%d][%s] CArch::ListDir(%s)[список директорий]", kErrorWord, H(), r,
              d.code, d.text.c_str(), folder.c_str());
        return r;
      }
      GwLog(false, 'I', 256, "%s H[%08X]CArch::ListDir(%s)[список директорий]", kOkWord, H(), folder.c_str());
      for (uint32_t i = 0; i < count; ++i) {
        // A null name is treated as empty, which keeps the comparison and the log call valid.
        const char* entry_name = entries[i].name ? entries[i].name : "";
        GwLog(false, 'I', 256, "CArch::AddListFile(%s [%s])", path.c_str(), entry_name);
        if (file != entry_name) continue;  // a folder in the list adds nothing
        GwLog(false, 'I', 256, "CArch::CArchAddListFile(%s)", entry_name);
        r = LastResult = CArchAddListFile(Handle, &entries[i]);
        if (r != 0) {
          const Detail d = ArchDetail(r, Handle);
          GwLog(true, 'E', 256, "%s H[%08X]%d[%d][%s] CArch::AddListFile(%s)[прикрепить файл]", kErrorWord, H(), r,
                d.code, d.text.c_str(), path.c_str());
        } else {
          GwLog(false, 'I', 256, "%s H[%08X]CArch::AddListFile(%s)[прикрепить файл]", kOkWord, H(), path.c_str());
        }
      }
    }
    Timing("CArchAttachFiles", start);
    return LastResult;
  } catch (...) {
    GwLog(true, 'E', 256, "%s #300 CArch::AttachFiles()[прикрепить файл]", kErrorWord);
    return LastResult = 300;
  }
}

void TCArch::GetReferens(char* buffer) {
  try {
    GW_REQUIRE();
    const int64_t start = platform::now_millis();
    Simple(
        [&] { return CArchGetReferens(Handle, buffer); },
        [&](const Detail& d) {
          GwLog(true, 'E', 256, "%s H[%08X]%d[%d][%s] CArch::GetReferens()[извлечь референс]", kErrorWord, H(),
                LastResult, d.code, d.text.c_str());
        },
        [&] {
          GwLog(false, 'I', 256, "%s H[%08X]CArch::GetReferens()=%s[извлечь референс]", kOkWord, H(), buffer);
        });
    Timing("CArchGetReferens", start);
  } catch (...) {
    GwLog(true, 'E', 256, "%s #300 CArch::GetReferens()[извлечь референс]", kErrorWord);
    LastResult = 300;
  }
}

// Replaces any earlier file of the same name in three steps: check the name, remove what is in the
// way, extract. Trouble while removing is only logged, and the library's own result decides the
// outcome.
int TCArch::ExtrListFile(const CArchFileEntry& entry, const std::string& folder) {
  try {
    GW_REQUIRE();
    const int64_t start = platform::now_millis();
    if (!IsSafeMemberName(entry.name)) {
      // The name comes from the sender: nothing is deleted or extracted.
      const int r = LastResult = 2;
      GwLog(true, 'E', 256, "%s H[%08X]%d[%d][%s] CArch::ExtrListFile(%s)[извлечь вложение]", kErrorWord, H(), r, 0,
            ArchText(r, 0, 128, 0).c_str(), folder.c_str());
      return r;
    }
    // Plain joining works because the folder ends with a backslash. The joined name is then mapped
    // to its place on disk.
    const std::filesystem::path target = platform::store_disk_path(folder + entry.name);
    struct stat st {};
    // lstat describes the link itself, so a link that points nowhere is also found and removed.
    if (::lstat(target.c_str(), &st) == 0) {
      // An existing file is replaced: clear read-only, then delete it.
      // Symbolic links are removed themselves, never followed.
      const unsigned attributes = (S_ISDIR(st.st_mode) ? 0x10u : 0x20u) | ((st.st_mode & S_IWUSR) ? 0u : 1u);
      GwLog(true, 'E', 256, "FileGetAttr code=%d", static_cast<int>(attributes));
      // chmod would follow a link and change its target, so links skip this step. Other files gain
      // the owner's write bit and keep the rest: 0444 becomes 0644.
      if (!S_ISLNK(st.st_mode) && ::chmod(target.c_str(), (st.st_mode | S_IWUSR) & 07777) != 0)
        GwLog(true, 'E', 256, "FileSetAttr code=%d", static_cast<int>(platform::win_error_from_errno(errno)));
      // unlink does not remove a directory. That failure is logged and extraction is still tried.
      if (::unlink(target.c_str()) != 0)
        GwLog(true, 'E', 256, "DeleteFile code=%d", static_cast<int>(platform::win_error_from_errno(errno)));
    } else if (errno != ENOENT && errno != ENOTDIR) {
      GwLog(true, 'E', 256, "FileGetAttr code=%d", static_cast<int>(platform::win_error_from_errno(errno)));
    }
    const int r = LastResult = CArchExtrListFile(Handle, &entry, folder.c_str(), 1);
    if (r != 0) {
      const Detail d = ArchDetail(r, Handle, 128);
      GwLog(true, 'E', 256, "%s H[%08X]%d[%d][%s] CArch::ExtrListFile(%s)[извлечь вложение]", kErrorWord, H(), r,
            d.code, d.text.c_str(), folder.c_str());
      // For detail 240 the library holds a further status, which is fetched only for the log; the
      // returned code stays r.
      if (d.code == 240) {
        int32_t status = 0;
        const int b = CArchGetBzLibError(Handle, &status);
        GwLog(true, 'E', 256, "%s H[%08X]%d[%d] CArch::CArchGetBzLibError(240)[доп описание]", kErrorWord, H(), b,
              status);
      }
    } else {
      GwLog(false, 'I', 2048, "%s H[%08X]CArch::ExtrListFile(%s)[извлечь вложение]", kOkWord, H(), folder.c_str());
    }
    Timing("CArchExtrListFile", start);
    return r;
  } catch (...) {
    GwLog(true, 'E', 256, "%s #300 CArch::ExtrListFile(%s)[извлечь вложение]", kErrorWord, folder.c_str());
    return LastResult = 300;
  }
}

// Returns a copy of the comment. A failure and a package without a comment both give an empty
// string, so callers must look at LastResult to tell them apart.
std::string TCArch::GetComment() {
  try {
    GW_REQUIRE();
    const char* text = nullptr;
    uint32_t length = 0;
    const int r = LastResult = CArchGetComment(Handle, &text, &length);
    if (r != 0) {
      const Detail d = ArchDetail(r, Handle);
      GwLog(false, 'E', 256, "%s H[%08X]%d[%d][%s] CArch::GetComment()[извлечь комментарий]", kErrorWord, H(), r,
            d.code, d.text.c_str());
      return {};
    }
    // Built from pointer and length, so the text need not end in a zero byte; a null pointer gives
    // an empty comment.
    std::string comment = text ? std::string(text, length) : std::string();
    GwLog(false, 'I', static_cast<int>(length) + 256, "%s H[%08X]CArch::GetComment()=%s[извлечь комментарий]", kOkWord,
          H(), comment.c_str());
    return comment;
  } catch (...) {
    GwLog(false, 'E', 256, "%s #300 CArch::GetComment()[извлечь комментарий]", kErrorWord);
    LastResult = 300;
    return {};
  }
}

// Fills the outputs on success only. After a library error, recipients is empty and sender keeps
// its earlier value; with an unbound library neither is touched.
int TCArch::GetEnvelopInfo(std::string& sender, std::vector<std::string>& recipients) {
  try {
    GW_REQUIRE();
    recipients.clear();
    const int64_t start = platform::now_millis();
    const char* from = nullptr;
    const char* const* list = nullptr;
    uint32_t count = 0;
    const int r = Simple(
        [&] { return CArchGetEnvelopInfo(Handle, &from, &list, &count); },
        [&](const Detail& d) {
          GwLog(false, 'E', 256, "%s H[%08X]%d[%d][%s] CArch::GetEnvelopInfo()[извлечь получателей]", kErrorWord,
                H(), LastResult, d.code, d.text.c_str());
        },
        [&] {
          sender = from ? from : "";
          // Recipients are stored in OrderDN form, while the sender is kept as the library gives
          // it. A null entry is passed on as an empty name, so the list keeps its length.
          for (uint32_t i = 0; i < count; ++i) recipients.push_back(OrderDN(list[i] ? list[i] : ""));
          GwLog(false, 'I', 256, "%s H[%08X]CArch::GetEnvelopInfo()[извлечь получателей]", kOkWord, H());
        });
    Timing("CArchGetEnvelopInfo", start);
    return r;
  } catch (...) {
    GwLog(false, 'E', 256, "%s #300 CArch::GetEnvelopInfo()[извлечь получателей]", kErrorWord);
    return LastResult = 300;
  }
}

// Repeats the query while the detailed code is 2, for at most CAServerWait seconds. Other errors
// end it at once and fill error_text and the error hint.
int TCArch::GetSignInfo(const CArchSignerInfo*& list, uint32_t& count, std::string& error_text) {
  try {
    GW_REQUIRE();
    const int64_t start = platform::now_millis();
    for (;;) {
      const int r = LastResult = CArchGetSignInfo(Handle, &list, &count);
      if (r == 0) {
        GwLog(false, 'I', 256, "%s H[%08X]CArch::GetSignInfo()[информация о подписи]", kOkWord, H());
        break;
      }
      // Only the code is read at first; the text is built later, once it is clear that the loop
      // will not try again.
      const uint32_t detail = CArchLastError(Handle);
      if (detail == 2) {
        // The certificate store's server is out of reach: try again within
        // CAServerWait, pausing and pumping so the window stays alive.
        if (platform::now_millis() - start >= int64_t{reg_->CAServerWait} * 1000) break;
        ui_->Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      const std::string text = ArchText(r, detail, 1024, 0);
      error_text = "[" + std::to_string(r) + "][" + std::to_string(detail) + "][" + text + "]";
      GwLog(false, 'E', 256, "%s H[%08X]%d[%d][%s] CArch::GetSignInfo()[информация о подписи]", kErrorWord, H(), r,
            detail, text.c_str());
      ui_->SetErrorHint("CArch::GetSignInfo() - [" + std::to_string(r) + "][" + std::to_string(detail) + "] - " +
                        text);
      break;
    }
    Timing("CArchGetSignInfo", start);
    return LastResult;
  } catch (...) {
    GwLog(false, 'E', 256, "%s #300 CArch::GetSignInfo()[информация о подписи]", kErrorWord);
    return LastResult = 300;
  }
}

// Points `list` at the entries of the open package and sets `count`. Use both only when the result
// is 0.
int TCArch::ListArchFile(const CArchFileEntry*& list, uint32_t& count) {
  try {
    GW_REQUIRE();
    const int64_t start = platform::now_millis();
    const int r = Simple(
        [&] { return CArchListArchFile(Handle, &list, &count); },
        [&](const Detail& d) {
          GwLog(true, 'E', 256, "%s H[%08X]%d[%d][%s] CArch::ListArchFile()[список файлов]", kErrorWord, H(),
                LastResult, d.code, d.text.c_str());
        },
        [&] { GwLog(false, 'I', 256, "%s H[%08X]CArch::ListArchFile()[список файлов]", kOkWord, H()); });
    Timing("CArchListArchFile", start);
    return r;
  } catch (...) {
    GwLog(true, 'E', 256, "%s #300 CArch::ListArchFile()[список файлов]", kErrorWord);
    return LastResult = 300;
  }
}

int TCArch::GetMainInfo(CArchMainInfo& info) {
  try {
    GW_REQUIRE();
    const int64_t start = platform::now_millis();
    const int r = Simple(
        [&] { return CArchGetMainInfo(Handle, &info); },
        [&](const Detail& d) {
          GwLog(false, 'E', 256, "%s H[%08X]%d[%d][%s] CArch::GetMainInfo()[информация о сообщении]", kErrorWord,
                H(), LastResult, d.code, d.text.c_str());
        },
        [&] { GwLog(false, 'I', 256, "%s H[%08X]CArch::GetMainInfo()[информация о сообщении]", kOkWord, H()); });
    Timing("CArchGetMainInfo", start);
    return r;
  } catch (...) {
    GwLog(false, 'E', 256, "%s #300 CArch::GetMainInfo()[информация о сообщении]", kErrorWord);
    return LastResult = 300;
  }
}

int TCArch::SetCrtToCont(const std::string& container, const void* certificate, int length) {
  if (!bound_) {
    GwLog(false, 'E', 256, "%s #300 CArch::SetCrtToCont()", kErrorWord);
    return 300;
  }
  const std::string url = "profile://" + container;
  int32_t detail = 0;
  const int r = qSetCrtToCont(url.c_str(), static_cast<const uint8_t*>(certificate), length, &detail);
  if (r != 0) {
    const uint32_t code = CArchLastError(Handle);
    GwLog(false, 'E', 256, "%s H[%08X]%d[%d][%s] CArch::SetCrtToCont()", kErrorWord, H(), r, code,
          ArchText(r, code, 1024, 0).c_str());
    return r;
  }
  // The call can return 0 and still report a problem through `detail`, which then becomes the
  // method's result. 0 comes back only when both are 0.
  if (detail != 0) {
    GwLog(false, 'E', 256, "%s H[%08X][%d] CArch::SetCrtToCont()", kErrorWord, H(), detail);
    return detail;
  }
  GwLog(false, 'I', 256, "%s H[%08X]CArch::SetCrtToCont()", kOkWord, H());
  return 0;
}

// Fetches a CRL when ChkVerify returns 0; any other answer ends the method early. Both state
// fields are set to 100 before that test, so they change in either case. Nothing is returned:
// UpdateCrl's code goes to LastResult, and an exception is only logged.
void TCArch::SetVerify() {
  try {
    GwLog(false, 'I', 256, "SetVerify()");
    GwLog(false, 'D', 256, "SetVerify() auto state %i:%i", reg_->AutoSend ? 1 : 0, reg_->AutoReceive ? 1 : 0);
    GW_REQUIRE();
    const std::string proxy = BuildProxyUrl(*reg_);
    reg_->SIGNState = 100;
    reg_->EXCHState = 100;
    const std::string work = reg_->workDir;
    if (ChkVerify() != 0) return;  // a CA certificate and a CRL are in place
    char url[1024];
    // The LDAP address joins the server, the port and the configured CRL name; snprintf cuts it at
    // 1023 characters.
    std::snprintf(url, sizeof url, "ldap://%s:%u/t=R;%s", reg_->SSAdress.c_str(), static_cast<unsigned>(reg_->SSPort),
                  reg_->CRL.c_str());
    std::string status;
    LastResult = UpdateCrl(reg_->LastClientCont, url, status, proxy, work);
  } catch (...) {
    GwLog(false, 'E', 256, "#300 CArch::SetVery()");
  }
}

// Downloads a CRL, hands it to the library and stores it on disk only if the library accepts it.
// `status` becomes "Ok", or "code:detail text" after a library error. There is no try block here,
// so the caller must handle an unbound library.
int TCArch::UpdateCrl(const std::string& container, const std::string& crl_url, std::string& status,
                      const std::string& proxy_url, const std::string& work_dir) {
  status.clear();
  GW_REQUIRE();
  // Trailing backslashes are removed first so that the join adds exactly one: "C:\app\" gives
  // "C:\app\data\current.crl".
  std::string work = work_dir;
  while (!work.empty() && work.back() == '\\') work.pop_back();
  char file[1024];
  std::snprintf(file, sizeof file, "%s%c%s%c%s", work.c_str(), '\\', "data", '\\', "current.crl");
  status = "Ok";
  CrlHandle crl = nullptr;
  const uint8_t* bytes = nullptr;
  int32_t length = 0, detail = 0;
  const int r = GetCRLEx(&crl, 0, crl_url.c_str(), proxy_url.c_str(), &bytes, &length, &detail);
  char line[512];
  if (r != 0) {
    const std::string text = ArchText(r, static_cast<uint32_t>(detail), 128, 1);
    GwLog(false, 'E', 256, "%s %d[%d][%s] CArch::GetCRLEx()", kErrorWord, r, detail, text.c_str());
    std::snprintf(line, sizeof line, "%d:%d %s", r, detail, text.c_str());
    status = line;
    return r;
  }
  int32_t verify_detail = 0;
  // Comes before the file is written, so a CRL the library refuses never replaces the stored one.
  const int v = SetVerifyExport(container.c_str(), bytes, length, 1, &verify_detail);
  if (v != 0) {
    const std::string text = ArchText(v, static_cast<uint32_t>(verify_detail), 128, 1);
    GwLog(false, 'E', 256, "%s %d[%d][%s] CArch::SetVerify()", kErrorWord, v, verify_detail, text.c_str());
    std::snprintf(line, sizeof line, "%d:%d %s", v, verify_detail, text.c_str());
    status = line;
  } else {
    GwLog(false, 'I', 256, "Write CRL to %s", file);
    // Written under a temporary name and renamed, so an interrupted write
    // never leaves half a CRL as data\current.crl.
    const std::filesystem::path target = platform::store_disk_path(file);
    // Placed beside the target because rename replaces a file in one step only within the same
    // file system.
    const std::filesystem::path temp = target.string() + ".tmp";
    // O_TRUNC empties a temporary file left by an earlier run, and O_NOFOLLOW makes the open fail
    // if that name is a symbolic link.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      // A short write counts as a failure, as does -1, since only the full length compares equal.
      const bool written = ::write(fd, bytes, static_cast<size_t>(length)) == length;
      // Kept apart from the write test so that the descriptor is closed even when writing failed.
      // close can itself report a write error, and then the temporary file is removed.
      const bool closed = ::close(fd) == 0;
      if (written && closed)
        ::rename(temp.c_str(), target.c_str());
      else
        ::unlink(temp.c_str());
    }
  }
  // `bytes` came from the same call as `crl`, so the handle is released only after the last use of
  // the data, on the accepted and the refused path alike.
  FreeCRL(crl);
  return v;
}
