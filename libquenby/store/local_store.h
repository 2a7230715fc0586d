// The local store: a folder of the file system (or one file) behind the
// store interface.
#pragma once
#include <optional>
#include <string>

#include "store/tarnels.h"

namespace quenby {

// A file on disk and its state: equal identities mean the same file, not
// written since (size and modification time to the nanosecond).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of a disk path (UTF-8), not through a symbolic link.
std::optional<FileIdentity> file_identity(const std::string& disk_path);

class TFTarnels : public TTarnels {
 public:
  TFTarnels() = default;
  ~TFTarnels() override;

  int Connect(const TarnelConnectParams& params) override;
  int OpenDir(const std::string& path) override;
  int Disconnect() override { return 0; }
  int ReadList(int kind) override;
  int SortList(const std::string& keys) override;
  int OpenFile(const std::string& name, uint32_t& size, uint32_t mode) override;
  int CloseFile() override;
  int Delete(const std::string& name) override;
  int Rename(const std::string& old_name, const std::string& new_name) override;
  int Seek(int64_t offset) override;
  int Read(void* buffer, uint32_t n) override;
  int Write(const void* buffer, uint32_t n) override;
  int SetAttributes(const std::string& name, uint32_t mode, int64_t time) override;
  bool IsAlive() override;
  int GetProvParam() override { return 0; }

  // True when <dir>\<name> exists; in single-file mode, the selected file.
  bool Exists(const std::string& name);

  // The full size of the open file (OpenFile gives only its low 32 bits).
  std::optional<uint64_t> OpenFileSize() const;
  // Which file is open and how it stood: nothing when no file is open.
  std::optional<FileIdentity> OpenFileIdentity() const;
  // Sets a file's or folder's modification and access times (seconds since
  // 1970), never through a symbolic link.
  int SetFileTimes(const std::string& name, int64_t modified, int64_t accessed);
  // The disk path (UTF-8) of a name below the selected folder, or nothing
  // when the name may not be used here.
  std::optional<std::string> DiskPath(const std::string& name) const { return resolve(name); }

  // Names from outside must be single path components. The library's own
  // archive code may address files in sub-folders ("a\b"), never with ".."
  // or an absolute path.
  void AllowSubPaths(bool allow) { allow_sub_paths_ = allow; }

  bool selected() const { return selected_.has_value(); }
  bool single_file() const { return single_file_; }

 private:
  // The disk path of a name below the selected folder, or nothing when the
  // name may not be used here.
  std::optional<std::string> resolve(const std::string& name) const;
  std::string file_path(const std::string& name) const;

  std::optional<std::string> selected_;  // program path (Windows-1251, "\")
  std::string disk_dir_;                 // selected folder (or the file) on disk
  bool single_file_ = false;
  bool written_ = false;
  // Bytes written since write-back of the open file was last started.
  uint64_t unsynced_ = 0;
  bool allow_sub_paths_ = false;
};

// Message priority from a container header: byte 44 when the file starts
// with "Tbz+" and holds 48 bytes, 1..5; otherwise 3.
int read_header_priority(const std::string& disk_path);

}  // namespace quenby
