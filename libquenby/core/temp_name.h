// Names for temporary files, and the one way the library makes a file
// under such a name.
#pragma once
#include <filesystem>
#include <string>

namespace quenby {

// "~<seconds>-<milliseconds>-<pid>-<tick>-<counter>.tmp": the current time,
// its milliseconds, the process id, the milliseconds since the system
// started and a process-wide call counter, so two calls never give the same
// name. The name has no folder.
std::string make_temp_name();

// A file created under a fresh temporary name in `dir`, exclusively
// (O_EXCL, never through a symbolic link) and with mode 0600; the
// descriptor is closed with the object. A name that exists already is never
// reused: the next name is tried.
class TempFile {
 public:
  static TempFile create(const std::filesystem::path& dir);

  TempFile() = default;
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  ~TempFile();

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // errno of a failed creation.
  int error() const { return error_; }
  // Gives up the descriptor (the caller closes it).
  int release();
  void close();

 private:
  int fd_ = -1;
  int error_ = 0;
  std::filesystem::path path_;
};

}  // namespace quenby
