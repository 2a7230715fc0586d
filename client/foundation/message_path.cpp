/*
 * Builds the backslash-separated paths of stored messages from their parts. StorageRoot feeds
 * FolderFilesDir, and MessageDir checks that result again from its text, because it can also be
 * called with a files folder kept elsewhere. A refused part gives an empty string, which the next
 * step refuses in turn, so a caller need test only the last result. MessagePackageName alone looks
 * at the disk.
 */
#include "foundation/message_path.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "platform/clock.h"
#include "platform/paths.h"

namespace {

std::string FilesRoot(const std::string& work_dir) { return work_dir + "data\\files\\"; }

}  // namespace

// Lower-case letters are refused too, and the alphabet has no dot or backslash, so a reference
// cannot form a step of its own.
bool IsPathReferens(std::string_view referens) {
  if (referens.size() != kReferensLength) return false;
  for (char c : referens)
    if (kReferensAlphabet.find(c) == std::string_view::npos) return false;
  return true;
}

bool IsMemberFileName(std::string_view name) {
  return name.size() <= 255 && platform::is_single_component(name);
}

std::string MessageDay(int64_t datecreate) {
  std::tm tm{};
  if (datecreate < 1 || !platform::local_time(datecreate, tm)) return "00000000";
  char day[32];
  // tm_year counts from 1900 and tm_mon from 0: 124, 2 and 1 give "20240301".
  std::snprintf(day, sizeof day, "%4d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return day;
}

std::string StorageRoot(const std::string& work_dir, std::string_view archive) {
  if (work_dir.empty()) return {};
  if (archive.empty()) return FilesRoot(work_dir);
  if (!platform::is_single_component(archive)) return {};
  return FilesRoot(work_dir) + std::string(archive) + "\\";
}

std::string FolderFilesDir(const std::string& storage_root, std::string_view folder) {
  if (storage_root.empty() || !platform::is_single_component(folder)) return {};
  return storage_root + std::string(folder) + "\\";
}

std::string MessageDir(const std::string& work_dir, const std::string& files_dir, int64_t datecreate,
                       std::string_view referens) {
  const std::string root = FilesRoot(work_dir);
  // The folder must be longer than the root, since the root itself is no files folder.
  if (work_dir.empty() || files_dir.size() <= root.size() || files_dir.compare(0, root.size(), root) != 0 ||
      files_dir.back() != '\\')
    return {};
  // Every level between the root and the files folder is one component.
  std::string_view rest(files_dir);
  rest.remove_prefix(root.size());
  rest.remove_suffix(1);
  // At most two levels are allowed, an archive and a folder: "A\B" passes, "A\B\C" is refused at
  // the third.
  size_t levels = 0;
  while (!rest.empty()) {
    size_t cut = rest.find('\\');
    if (!platform::is_single_component(rest.substr(0, cut)) || ++levels > 2) return {};
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
  }
  if (!IsPathReferens(referens)) return {};
  return files_dir + MessageDay(datecreate) + "\\" + std::string(referens) + "\\";
}

std::string MessageDirOf(const std::string& work_dir, std::string_view archive, std::string_view folder,
                         int64_t datecreate, std::string_view referens) {
  return MessageDir(work_dir, FolderFilesDir(StorageRoot(work_dir, archive), folder), datecreate, referens);
}

std::string OwnPackageName(std::string_view referens, uint32_t id) {
  return std::string(referens) + "." + std::to_string(id) + ".cms";
}

std::string MessagePackageName(const std::string& message_dir, std::string_view referens, uint32_t id) {
  const std::string own = OwnPackageName(referens, id);
  struct stat st {};
  // lstat does not follow a symbolic link, so a link with this name does not count as the row's
  // own package.
  if (!message_dir.empty() && ::lstat(platform::store_disk_path(message_dir + own).c_str(), &st) == 0 &&
      S_ISREG(st.st_mode))
    return own;
  return std::string(referens) + ".cms";
}
