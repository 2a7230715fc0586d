/*
 * Reads and writes the fixed-size fields of rule files and handles the files as a whole. Reader
 * moves through a byte view and refuses a read that would pass its end, leaving position and value
 * unchanged; put_int32 and put_text produce the matching bytes. read_rule_file and write_rule_file
 * add the logging, with the caller's operation name in the message.
 */
#include "rules/rule_file_io.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "foundation/logger.h"
#include "foundation/settings.h"
#include "platform/file_replace.h"
#include "platform/paths.h"

namespace rule_file {

bool Reader::int32(int32_t& value) {
  if (left() < 4) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes_.data() + pos_);
  // The lowest byte comes first, whatever the machine's own order. The bytes are read as unsigned,
  // or one above 127 would spread its sign over the higher bits.
  value = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                               static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
  pos_ += 4;
  return true;
}

bool Reader::text(std::string& value) {
  if (left() < kTextField) return false;
  // Looks at 255 of the 256 bytes, so a field without a zero still gives a bounded text.
  const std::string_view field = bytes_.substr(pos_, kTextField - 1);
  value.assign(field.substr(0, field.find('\0')));
  pos_ += kTextField;
  return true;
}

bool Reader::skip(uint64_t n) {
  if (left() < n) return false;
  pos_ += static_cast<size_t>(n);
  return true;
}

void put_int32(std::string& out, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  const char b[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                     static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
  out.append(b, 4);
}

void put_text(std::string& out, std::string_view text) {
  const std::string_view kept = text.substr(0, std::min(text.size(), kTextField - 1));
  // Cut to 255 bytes, which leaves room for at least one zero; "AB" is followed by 254 of them.
  out.append(kept);
  out.append(kTextField - kept.size(), '\0');
}

std::optional<std::string> read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return std::nullopt;
  return bytes;
}

FileState read_rule_file(const std::filesystem::path& file, const char* operation, std::string& bytes) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return FileState::Missing;
  auto read = read_whole(file);
  if (!read) {
    LogMessage(false, 'E', 1024, "%s #300 %s [%s]", "[ERROR]", operation, file.string().c_str());
    return FileState::Unreadable;
  }
  // Set only on success; for the other two states the caller's string stays as it was.
  bytes = std::move(*read);
  return FileState::Read;
}

bool write_rule_file(const std::filesystem::path& file, const std::string& bytes, const char* operation) {
  std::error_code ec;
  // The error is not looked at here, because without the folder the replacement below fails and is
  // logged.
  std::filesystem::create_directories(file.parent_path(), ec);
  if (platform::replace_file_contents(file, bytes)) return true;
  LogMessage(false, 'E', 1024, "%s #300 %s [%s]", "[ERROR]", operation, file.string().c_str());
  return false;
}

std::filesystem::path work_file(std::string_view cp1251_rel) {
  const std::string work = PReg ? PReg->workDir : std::string();
  return platform::join_path(platform::store_disk_path(work), cp1251_rel);
}

void add_trailing_backslash(std::string& directory) {
  // An empty directory stays empty and does not become "\".
  if (!directory.empty() && directory.back() != '\\') directory += '\\';
}

}  // namespace rule_file
