// The file system as the exchange sees it: free space before a package is
// fetched, and the work folder that every stored file lies below.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  // Bytes the user can still write on the volume of a program path
  // (Windows-1251, "\" or "/"); 0 when the system cannot tell.
  virtual uint64_t FreeSpace(const std::string& path) const = 0;
  // The work folder in the programs' form, ending with "\".
  virtual std::string WorkDir() const = 0;
};

// The real disk. work_dir empty: the settings object's workDir (empty
// while there is none).
class TDiskFileSystem : public IFileSystem {
 public:
  explicit TDiskFileSystem(std::string work_dir = {}) : work_dir_(std::move(work_dir)) {}
  uint64_t FreeSpace(const std::string& path) const override;
  std::string WorkDir() const override;

 private:
  std::string work_dir_;
};

// Folders below the work folder, in the programs' form with a final "\".
std::string DataFolder(const IFileSystem& fs);   // data\ .
std::string FilesFolder(const IFileSystem& fs);  // data\files\ .
std::string TempFolder(const IFileSystem& fs);   // data\files\temp\ .
