/*
 * Builds the data folders' paths by plain appending to the work folder, creating nothing on disk.
 */
#include "exchange/file_system.h"

#include "foundation/main_window_helpers.h"
#include "foundation/settings.h"

uint64_t TDiskFileSystem::FreeSpace(const std::string& path) const { return FreeDiskSpace(path); }

std::string TDiskFileSystem::WorkDir() const {
  if (!work_dir_.empty()) return work_dir_;
  // Read at each call, so a later change of the settings' folder takes effect at once.
  return PReg ? PReg->workDir : std::string();
}

std::string DataFolder(const IFileSystem& fs) { return fs.WorkDir() + "data\\"; }

std::string FilesFolder(const IFileSystem& fs) { return fs.WorkDir() + "data\\files\\"; }

std::string TempFolder(const IFileSystem& fs) { return fs.WorkDir() + "data\\files\\temp\\"; }
