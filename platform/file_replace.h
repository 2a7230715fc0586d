// Whole-file updates that other processes never see half done: an exclusive
// lock for the writers, and new contents written under a temporary name
// beside the file and renamed over it.
#pragma once
#include <filesystem>
#include <string_view>

namespace platform {

// An exclusive flock for the life of the object. With create, path is a
// lock file made when missing (mode 0600); else an existing file or folder.
class ExclusiveLock {
 public:
  ExclusiveLock(const std::filesystem::path& path, bool create);
  ~ExclusiveLock();
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes data to "." + name + ".tmp.<unique>" beside file (mode 0600, never
// through a symbolic link) and renames it to file; on failure the temporary
// file is removed and file is left as it was.
bool replace_file_contents(const std::filesystem::path& file, std::string_view data);

}  // namespace platform
