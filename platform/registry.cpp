/*
 * Stores each registry key as a folder whose values file holds the key's own spelling and its
 * typed values. Lookups turn a key path into folded, encoded folder names and parse the whole
 * values file without taking a lock. Changes to values go through update_key, which creates
 * missing folders, then reads, edits and rewrites the file under that key's lock. Environment
 * variables are read on each call, so a hive can be redirected while the program runs.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/cp1251.h"
#include "platform/file_replace.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

constexpr const char* kValuesFile = "values";
constexpr const char* kLockFile = ".lock";
// A file that does not begin with exactly these bytes reads as a key with no name and no values.
constexpr const char* kHeader = "PELMORA-REGISTRY 2\n";

bool iless(const std::string& a, const std::string& b) { return cp1251_folded(a) < cp1251_folded(b); }

// Empty parts are dropped, so "A\B", "\A\B" and "A\\B\" all give A and B, and a key of backslashes
// alone gives nothing. The parts are views into key, which must outlive them.
std::vector<std::string_view> split_key(std::string_view key) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= key.size()) {
    size_t end = key.find('\\', pos);
    if (end == std::string_view::npos) end = key.size();
    if (end > pos) parts.push_back(key.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

std::string read_all(const fs::path& p) {
  std::string out;
  // O_NOFOLLOW refuses a values file that is itself a symbolic link. A failed open gives an empty
  // string, which read_key takes for an empty key.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

struct KeyData {
  // Stays empty when the file is missing or has no 'K' record; subkeys() then shows the folder
  // name instead.
  std::string name;  // the key's own name with its original case
  std::vector<std::pair<std::string, RegValue>> values;
};

// The values file: the header line, then records of a tag byte ('K' the
// key's own name, 'V' a value), a 32-bit type (values only) and
// length-prefixed name and data, lengths little-endian.
void put_u32(std::string& out, uint32_t v) {
  // Lowest byte first: 258 is written as 02 01 00 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool get_u32(std::string_view& in, uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  // Going through unsigned char stops sign extension; a byte FF in a signed char would otherwise
  // set all the higher bits too.
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

// The length is checked against what is left after its own four bytes, so a damaged length cannot
// read past the end. A failure may already have used up those four bytes, so the caller must stop
// parsing.
bool get_bytes(std::string_view& in, std::string& out) {
  uint32_t n = 0;
  if (!get_u32(in, n) || n > in.size()) return false;
  out.assign(in.data(), n);
  in.remove_prefix(n);
  return true;
}

// Parsing ends at the first unknown tag or cut record, and the records before it are returned.
KeyData read_key(const fs::path& folder) {
  KeyData data;
  std::string text = read_all(folder / kValuesFile);
  std::string_view in(text);
  if (!in.starts_with(kHeader)) return data;
  in.remove_prefix(std::string_view(kHeader).size());
  while (!in.empty()) {
    char tag = in.front();
    in.remove_prefix(1);
    if (tag == 'K') {
      if (!get_bytes(in, data.name)) break;
    } else if (tag == 'V') {
      uint32_t type = 0;
      std::string name;
      RegValue value;
      if (!get_u32(in, type) || !get_bytes(in, name) || !get_bytes(in, value.data)) break;
      // A number outside RegType is kept as it is and written back unchanged; the typed getters
      // simply do not match it.
      value.type = static_cast<RegType>(type);
      data.values.emplace_back(std::move(name), std::move(value));
    } else {
      break;
    }
  }
  return data;
}

// Writes the complete key, not a change to it, so the caller must hold the key's lock and pass
// everything that should remain.
bool write_key(const fs::path& folder, const KeyData& data) {
  std::string text(kHeader);
  text += 'K';
  put_u32(text, static_cast<uint32_t>(data.name.size()));
  text += data.name;
  for (const auto& [name, value] : data.values) {
    text += 'V';
    put_u32(text, static_cast<uint32_t>(value.type));
    put_u32(text, static_cast<uint32_t>(name.size()));
    text += name;
    put_u32(text, static_cast<uint32_t>(value.data.size()));
    text += value.data;
  }
  return replace_file_contents(folder / kValuesFile, text);
}

// Makes the key's folders, recording each part's own name.
bool ensure_key(Hive hive, std::string_view key) {
  fs::path folder = Registry::hive_root(hive);
  if (!make_private_dirs(folder)) return false;
  for (std::string_view part : split_key(key)) {
    folder /= Registry::encode_part(part);
    std::error_code ec;
    // A link standing where a key folder belongs is refused, so that keys are not created in the
    // place it points to.
    if (fs::is_symlink(folder, ec)) return false;
    if (!fs::is_directory(folder, ec)) {
      // The error is not consulted, because another process may have made the folder since the
      // check; what counts is that a directory is there afterwards.
      fs::create_directory(folder, ec);
      if (!fs::is_directory(folder, ec)) return false;
    }
    if (!fs::exists(folder / kValuesFile, ec)) {
      ExclusiveLock lock(folder / kLockFile, true);
      if (!lock.ok()) return false;
      // Checked again under the lock: another process may have created the file and stored values
      // since the first look, and writing a fresh one would erase them. The first look spares
      // existing keys the lock.
      if (!fs::exists(folder / kValuesFile, ec)) {
        KeyData d;
        // The spelling of whoever creates the key first is kept; later calls with another case
        // find the file and leave it.
        d.name = std::string(part);
        if (!write_key(folder, d)) return false;
      }
    }
  }
  return true;
}

// The change callback edits the parsed key in place and returns false to leave the file as it was.
template <typename Change>
bool update_key(Hive hive, std::string_view key, Change change) {
  if (!ensure_key(hive, key)) return false;
  fs::path folder = Registry::key_folder(hive, key);
  // Held over the read, the change and the write. If the read came before the lock, two writers
  // could start from the same list and the later one would drop the other's value.
  ExclusiveLock lock(folder / kLockFile, true);
  if (!lock.ok()) return false;
  KeyData data = read_key(folder);
  if (!change(data)) return false;
  return write_key(folder, data);
}

bool same_name(std::string_view a, std::string_view b) { return cp1251_iequal(a, b); }

// Gives an iterator into data.values, so it must be used before anything is added to or erased
// from that vector.
auto find_value(KeyData& data, std::string_view name) {
  return std::find_if(data.values.begin(), data.values.end(),
                      [&](const auto& v) { return same_name(v.first, name); });
}

// An empty variable counts as unset, so the caller moves on to its next choice.
fs::path env_path(const char* var) {
  const char* v = std::getenv(var);
  return v && *v ? fs::path(v) : fs::path();
}

}  // namespace

// Dots and slashes are written as hex, so ".." becomes "%2E%2E" and "5.0" becomes "5%2E0"; neither
// can act as a path step.
std::string Registry::encode_part(std::string_view part) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (char ch : part) {
    // Folding comes before encoding, so every spelling of a name reaches one folder. The unsigned
    // type also keeps c >> 4 within 0 to 15 for bytes above 7F.
    unsigned char c = cp1251_fold(static_cast<unsigned char>(ch));
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

fs::path Registry::hive_root(Hive hive) {
  if (hive == Hive::CurrentUser) {
    if (auto p = env_path("PELMORA_REGISTRY_ROOT"); !p.empty()) return p;
    if (auto p = env_path("XDG_CONFIG_HOME"); !p.empty()) return p / "pelmora" / "registry";
    if (auto p = env_path("HOME"); !p.empty()) return p / ".config" / "pelmora" / "registry";
    return runtime_dir() / "registry";
  }
  if (auto p = env_path("PELMORA_MACHINE_REGISTRY_ROOT"); !p.empty()) return p;
  // The application folder holds the machine hive; a program in a
  // sub-folder of it (the archive manager) finds it one level up.
  fs::path own = app_dir() / "registry" / "machine";
  std::error_code ec;
  if (fs::is_directory(own, ec)) return own;
  fs::path parent = app_dir().parent_path() / "registry" / "machine";
  // When neither folder exists, the one beside the program is returned, so callers still get a
  // usable path.
  return fs::is_directory(parent, ec) ? parent : own;
}

fs::path Registry::key_folder(Hive hive, std::string_view key) {
  fs::path folder = hive_root(hive);
  for (std::string_view part : split_key(key)) folder /= encode_part(part);
  return folder;
}

// A missing key and a missing value look the same to the caller: both give nullopt.
std::optional<RegValue> Registry::get(Hive hive, std::string_view key, std::string_view name) {
  KeyData data = read_key(key_folder(hive, key));
  auto it = find_value(data, name);
  if (it == data.values.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Registry::get_string(Hive hive, std::string_view key, std::string_view name) {
  auto v = get(hive, key, name);
  if (!v || v->type != RegType::String) return std::nullopt;
  return v->data;
}

std::optional<uint32_t> Registry::get_dword(Hive hive, std::string_view key, std::string_view name) {
  auto v = get(hive, key, name);
  // The size is tested before the four bytes are indexed, since set() stores data of any length
  // under any type.
  if (!v || v->type != RegType::Dword || v->data.size() != 4) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(v->data.data());
  // Each byte is widened to uint32_t before shifting; as a plain int, a top byte of 80 or more
  // would not fit after << 24.
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

bool Registry::set(Hive hive, std::string_view key, std::string_view name, const RegValue& value) {
  return update_key(hive, key, [&](KeyData& data) {
    auto it = find_value(data, name);
    // An existing value is replaced where it stands, keeping its position and the spelling of its
    // name; this also keeps names unique within a key.
    if (it != data.values.end())
      it->second = value;
    else
      data.values.push_back({std::string(name), value});
    return true;
  });
}

bool Registry::set_string(Hive hive, std::string_view key, std::string_view name, std::string_view value) {
  return set(hive, key, name, RegValue{RegType::String, std::string(value)});
}

bool Registry::set_dword(Hive hive, std::string_view key, std::string_view name, uint32_t value) {
  std::string d(4, '\0');
  for (int i = 0; i < 4; ++i) d[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return set(hive, key, name, RegValue{RegType::Dword, d});
}

bool Registry::set_binary(Hive hive, std::string_view key, std::string_view name, std::string_view bytes) {
  return set(hive, key, name, RegValue{RegType::Binary, std::string(bytes)});
}

bool Registry::delete_value(Hive hive, std::string_view key, std::string_view name) {
  // update_key creates missing keys, so without this check deleting from an absent key would leave
  // an empty one behind.
  if (!key_exists(hive, key)) return false;
  return update_key(hive, key, [&](KeyData& data) {
    auto it = find_value(data, name);
    if (it == data.values.end()) return false;
    data.values.erase(it);
    return true;
  });
}

bool Registry::create_key(Hive hive, std::string_view key) { return ensure_key(hive, key); }

bool Registry::key_exists(Hive hive, std::string_view key) {
  std::error_code ec;
  fs::path folder = key_folder(hive, key);
  return fs::is_directory(folder, ec) && !fs::is_symlink(folder, ec);
}

bool Registry::delete_key(Hive hive, std::string_view key) {
  if (split_key(key).empty()) return false;  // never the hive itself
  fs::path folder = key_folder(hive, key);
  std::error_code ec;
  // symlink_status looks at the link itself, so even a link to nothing counts as present and can
  // be removed.
  if (!fs::exists(fs::symlink_status(folder, ec))) return false;
  // remove_all removes a link itself, never what it points to.
  fs::remove_all(folder, ec);
  return !ec;
}

std::vector<std::string> Registry::subkeys(Hive hive, std::string_view key) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code passed in, a missing key gives an empty range and so an empty list.
  for (const auto& entry : fs::directory_iterator(key_folder(hive, key), ec)) {
    if (entry.is_symlink(ec) || !entry.is_directory(ec)) continue;
    KeyData d = read_key(entry.path());
    names.push_back(d.name.empty() ? entry.path().filename().string() : d.name);
  }
  std::sort(names.begin(), names.end(), iless);
  return names;
}

std::vector<std::pair<std::string, RegValue>> Registry::values(Hive hive, std::string_view key) {
  return read_key(key_folder(hive, key)).values;
}

}  // namespace platform
