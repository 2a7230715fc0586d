/*
 * Stores each container as a folder under one root, with a file per key named by its id and a
 * "current" file that names the exchange and signature keys in use. The public key methods take
 * the folder's lock themselves, shared to read and exclusive to change, and then call the read and
 * write helpers, which take none. A public method must therefore not be called while the lock is
 * held: the second flock would compete with the first. Files are replaced by rename, so a reader
 * meets the old or the new content whole.
 */
#include "csp/container_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/csp_interface.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace softcsp {
namespace {

constexpr std::string_view kCurrentFile = "current";
constexpr std::string_view kLockFile = ".lock";
constexpr std::string_view kKeySuffix = ".key";
constexpr auto kLockTimeout = std::chrono::seconds(20);

bool is_real_dir(const fs::path& p) {
  // symlink_status() does not follow links, so a link to a folder is not counted as one.
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  return !ec && fs::is_directory(st);
}

std::optional<std::string> read_small_file(const fs::path& p, size_t limit) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Checked after each chunk, so at most one buffer beyond the limit is held; a file of exactly
    // limit bytes passes.
    if (out.size() > limit) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return out;
}

std::optional<KeyId> key_id_from_hex(std::string_view hex) {
  std::optional<Bytes> b = from_hex(hex);
  // An id is 32 bytes, that is 64 hex digits.
  if (!b || b->size() != 32) return std::nullopt;
  KeyId id{};
  std::copy(b->begin(), b->end(), id.begin());
  return id;
}

}  // namespace

// flock of the container's lock file, with a bounded wait.
class Container::Lock {
 public:
  // The constructor cannot report failure, so callers must ask held() before touching the files.
  Lock(const fs::path& folder, bool exclusive) {
    fd_ = ::open((folder / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    auto deadline = std::chrono::steady_clock::now() + kLockTimeout;
    // flock() has no timeout of its own, so it is tried without blocking until the deadline.
    int op = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    // Pauses grow 1, 2, 4, 8, 16 and then stay at 20 ms.
    for (unsigned delay_ms = 1;; delay_ms = std::min(delay_ms * 2, 20u)) {
      if (::flock(fd_, op) == 0) {
        held_ = true;
        return;
      }
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    }
  }
  ~Lock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the flock
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// The environment comes first, then the user's setting, then a folder under HOME; an empty value
// counts as unset and passes to the next.
fs::path container_root() {
  if (const char* env = std::getenv(CSP_ROOT_ENV); env && *env) return fs::path(env);
  if (auto v = platform::Registry::get_string(platform::Hive::CurrentUser, CSP_SETTINGS_KEY,
                                              CSP_SETTINGS_ROOT_VALUE);
      v && !v->empty())
    return platform::disk_path(*v);
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".local/share/velkor-csp";
}

// With no slash and no leading dot, a name is one path component and cannot be "..", so root /
// name stays directly under the root.
bool valid_container_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

// Takes a bare name or one behind the profile prefix, each with an optional "?" part that carries
// a key id in hex.
std::optional<ContainerRef> parse_container_ref(std::string_view text) {
  size_t scheme = text.find("://");
  if (scheme != std::string_view::npos) {
    if (text.substr(0, scheme + 3) != CSP_PROFILE_PREFIX) return std::nullopt;
    text.remove_prefix(scheme + 3);
  }
  ContainerRef ref;
  size_t q = text.find('?');
  if (q != std::string_view::npos) {
    std::string_view query = text.substr(q + 1);
    text = text.substr(0, q);
    if (query.substr(0, 3) != CSP_SERIAL_MARK) return std::nullopt;
    ref.serial = key_id_from_hex(query.substr(3));
    // A malformed serial refuses the whole reference, so the caller does not go on as if none had
    // been given.
    if (!ref.serial) return std::nullopt;
  }
  if (!valid_container_name(text)) return std::nullopt;
  ref.name = std::string(text);
  return ref;
}

std::string default_container_name() {
  if (auto v = platform::Registry::get_string(platform::Hive::CurrentUser, CSP_SETTINGS_KEY,
                                              CSP_SETTINGS_DEFAULT_VALUE);
      v && valid_container_name(*v))
    return *v;
  return "default";
}

std::vector<std::string> list_containers() {
  std::vector<std::string> out;
  std::error_code ec;
  fs::path root = container_root();
  // A root that does not exist sets ec at once, so the loop is skipped and the list is empty.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (valid_container_name(name) && is_real_dir(it->path())) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// On null, err tells why: a bad name, no usable folder, or a folder that could not be made. On
// success it is 0.
std::unique_ptr<Container> Container::open(const std::string& name, bool create, unsigned& err) {
  err = 0;
  if (!valid_container_name(name)) {
    err = CSP_E_BAD_KEYSET_PARAM;
    return nullptr;
  }
  fs::path root = container_root();
  fs::path folder = root / name;
  if (!is_real_dir(folder)) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder, ec)) || !create) {
      err = CSP_E_BAD_KEYSET;  // missing, or something that is not a plain folder
      return nullptr;
    }
    // EEXIST is accepted because another process may make the folder after the check above; the
    // second is_real_dir() then decides whether it is usable.
    if (!platform::make_private_dirs(root, 0700) || (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) ||
        !is_real_dir(folder)) {
      err = CSP_E_FAIL;
      return nullptr;
    }
    ::chmod(folder.c_str(), 0700);
  }
  return std::unique_ptr<Container>(new Container(name, folder));
}

// The caller holds the lock. Files that cannot be read or parsed are skipped, not reported.
std::vector<KeyRecord> Container::read_keys() const {
  std::vector<KeyRecord> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string file = it->path().filename().string();
    // 64 hex digits and ".key" make 68 characters; this also passes over the lock, "current" and
    // temporary files.
    if (file.size() != 64 + kKeySuffix.size() || !file.ends_with(kKeySuffix)) continue;
    std::optional<std::string> text = read_small_file(it->path(), kMaxKeyFileSize);
    if (!text) continue;
    std::optional<KeyRecord> key = read_key_file(*text);
    // The id inside must match the file name, so a key file copied under another name is not
    // listed twice.
    if (key && to_hex(key->id) + std::string(kKeySuffix) == file) out.push_back(std::move(*key));
  }
  // Oldest first, with the id settling equal times; remove_pending_key() relies on this order to
  // find the newest key.
  std::sort(out.begin(), out.end(), [](const KeyRecord& a, const KeyRecord& b) {
    return a.created_us != b.created_us ? a.created_us < b.created_us : a.id < b.id;
  });
  return out;
}

// The caller holds the lock. No file means no current keys, and a line with a bad id leaves its
// slot empty.
CurrentKeys Container::read_current() const {
  CurrentKeys cur;
  std::optional<std::string> text = read_small_file(folder_ / kCurrentFile, 4096);
  if (!text) return cur;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    // A last line without a newline is still read: find() gives npos and the whole rest is
    // consumed.
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    if (line.starts_with("exchange ")) cur.exchange = key_id_from_hex(line.substr(9));
    if (line.starts_with("signature ")) cur.signature = key_id_from_hex(line.substr(10));
  }
  return cur;
}

// Replaces a file in one step: a temporary file in the same folder is filled, flushed and renamed
// over the target. If a step fails, the temporary file is removed and the old target stays.
bool Container::write_file(const std::string& file, const std::string& bytes) const {
  uint8_t rnd[8];
  random_bytes(rnd);
  fs::path tmp = folder_ / (".tmp-" + std::to_string(::getpid()) + "-" + to_hex(rnd));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  size_t done = 0;
  bool ok = true;
  // write() may take only part of the data, so the loop goes on from where it stopped.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that a crash does not leave the final name on data that never
  // reached the disk.
  ok = ok && ::fsync(fd) == 0;
  // close() stands on the left so that it runs even after an earlier failure.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), (folder_ / file).c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

bool Container::write_current(const CurrentKeys& cur) const {
  std::string text;
  // An empty slot writes no line, which read_current() reads back as empty.
  if (cur.exchange) text += "exchange " + to_hex(*cur.exchange) + "\n";
  if (cur.signature) text += "signature " + to_hex(*cur.signature) + "\n";
  return write_file(std::string(kCurrentFile), text);
}

std::vector<KeyRecord> Container::keys() const {
  Lock lock(folder_, false);
  // A lock not obtained in time gives the same empty list as a container without keys.
  if (!lock.held()) return {};
  return read_keys();
}

std::optional<KeyRecord> Container::key(const KeyId& id) const {
  Lock lock(folder_, false);
  if (!lock.held()) return std::nullopt;
  std::optional<std::string> text = read_small_file(folder_ / (to_hex(id) + std::string(kKeySuffix)), kMaxKeyFileSize);
  if (!text) return std::nullopt;
  std::optional<KeyRecord> key = read_key_file(*text);
  // As in read_keys(), a record whose id differs from its file name is refused.
  if (!key || key->id != id) return std::nullopt;
  return key;
}

CurrentKeys Container::current() const {
  Lock lock(folder_, false);
  if (!lock.held()) return {};
  return read_current();
}

bool Container::add_key(const KeyRecord& key, bool make_current) {
  Lock lock(folder_, true);
  if (!lock.held()) return false;
  std::string file = to_hex(key.id) + std::string(kKeySuffix);
  std::error_code ec;
  // A key that is already stored is not overwritten; update_key() is the way to change one.
  if (fs::exists(fs::symlink_status(folder_ / file, ec))) return false;
  // The key file is written before "current", so "current" does not name a key that is not yet
  // stored.
  if (!write_file(file, write_key_file(key))) return false;
  CurrentKeys cur = read_current();
  std::optional<KeyId>& slot = key.alg == CSP_ALG_GOST_SIGN ? cur.signature : cur.exchange;
  // The first key of its kind becomes current even when make_current is false.
  if (slot && !make_current) return true;
  slot = key.id;
  return write_current(cur);
}

// change runs under the exclusive lock, so it must not call this container's locking methods. It
// must also keep the id, since the file name stays the same; returning false leaves the file
// untouched.
bool Container::update_key(const KeyId& id, const std::function<bool(KeyRecord&)>& change) {
  Lock lock(folder_, true);
  if (!lock.held()) return false;
  std::string file = to_hex(id) + std::string(kKeySuffix);
  std::optional<std::string> text = read_small_file(folder_ / file, kMaxKeyFileSize);
  if (!text) return false;
  std::optional<KeyRecord> key = read_key_file(*text);
  if (!key || key->id != id || !change(*key)) return false;
  return write_file(file, write_key_file(*key));
}

bool Container::set_current(uint32_t alg, const KeyId& id) {
  Lock lock(folder_, true);
  if (!lock.held()) return false;
  // The file holds both slots, so the other one is read first and written back unchanged.
  CurrentKeys cur = read_current();
  (alg == CSP_ALG_GOST_SIGN ? cur.signature : cur.exchange) = id;
  return write_current(cur);
}

// Deletes a key only while its status is pending; for other keys it returns false and changes
// nothing.
bool Container::remove_pending_key(const KeyId& id) {
  Lock lock(folder_, true);
  if (!lock.held()) return false;
  std::vector<KeyRecord> all = read_keys();
  auto it = std::find_if(all.begin(), all.end(), [&](const KeyRecord& k) { return k.id == id; });
  if (it == all.end() || it->status != CSP_KEY_STATUS_PENDING) return false;
  // Copied now, because erase() below makes the iterator invalid.
  uint32_t alg = it->alg;
  if (::unlink((folder_ / (to_hex(id) + std::string(kKeySuffix))).c_str()) != 0) return false;
  // Taken out of the list so that the search below cannot choose the deleted key again.
  all.erase(it);
  CurrentKeys cur = read_current();
  std::optional<KeyId>& slot = alg == CSP_ALG_GOST_SIGN ? cur.signature : cur.exchange;
  if (slot && *slot == id) {
    slot.reset();
    // Walks from the newest back: with keys A, B, C of one kind in order of age and C removed, B
    // becomes current. With none left the slot stays empty.
    for (auto r = all.rbegin(); r != all.rend(); ++r)
      if (r->alg == alg) {
        slot = r->id;
        break;
      }
    return write_current(cur);
  }
  return true;
}

}  // namespace softcsp
