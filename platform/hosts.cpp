/*
 * Looks a host name up in the file named by PELMORA_HOSTS, which is read again for a lookup rather
 * than cached, so edits take effect at once. The first line whose name matches decides the result.
 */
#include "platform/hosts.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded (65 + 32 = 97, 'a'); other bytes must match exactly.
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The carriage return is cut at the end because getline leaves it on CR LF lines.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> host_alias(std::string_view name) {
  const char* file = std::getenv("PELMORA_HOSTS");
  if (!file || !*file || name.empty()) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string raw;
  // A bounded read: the file is small, a huge one is not ours to walk.
  for (int lines = 0; lines < 10000 && std::getline(in, raw); ++lines) {
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const size_t cut = line.find_last_of(" \t");
    if (cut == std::string_view::npos) continue;
    const std::string_view host = trim(line.substr(0, cut));
    const std::string address(line.substr(cut + 1));
    if (!same_name(host, trim(name))) continue;
    in_addr a{};
    // A match with a bad address ends the search; later lines for the same name are not tried.
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) return std::nullopt;
    return address;
  }
  return std::nullopt;
}

}  // namespace platform
