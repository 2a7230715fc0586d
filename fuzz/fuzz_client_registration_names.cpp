// The checks that stand between names from a received package and the
// disk: the member-name and reference checks, the message directory built
// from them and the target name of a filter copy. Input: member name,
// reference and folder name separated by NUL bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "exchange/registration.h"
#include "foundation/message_path.h"

namespace {

std::string_view Take(std::string_view& rest) {
  const size_t cut = rest.find('\0');
  std::string_view part = rest.substr(0, cut);
  rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
  return part;
}

bool HasClimb(std::string_view path) {
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find_first_of("\\/", at);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string member(Take(rest));
  const std::string referens(Take(rest));
  const std::string folder(Take(rest));

  if (IsMemberFileName(member) &&
      (member.find_first_of("\\/:") != std::string::npos || member == "." || member == ".." || member.size() > 255))
    std::abort();
  if (IsPathReferens(referens)) {
    if (referens.size() != kReferensLength) std::abort();
    for (char c : referens)
      if (kReferensAlphabet.find(c) == std::string_view::npos) std::abort();
  }

  const std::string work = "W\\";
  const std::string dir = MessageDirOf(work, "", folder, 0, referens);
  if (!dir.empty()) {
    if (!IsPathReferens(referens) || dir.rfind(work + "data\\files\\", 0) != 0 || HasClimb(dir) ||
        dir.find('/') != std::string::npos)
      std::abort();
    if (IsMemberFileName(member)) {
      const std::string target = FilterTargetPath(dir, member, referens, [](const std::string&) { return true; });
      if (target.rfind(dir, 0) != 0 || target.find_first_of("\\/:", dir.size()) != std::string::npos) std::abort();
    }
  }
  (void)OwnPackageName(referens, 7);
  return 0;
}
