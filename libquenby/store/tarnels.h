// The store interface: one flat place of message files, reached the same way
// whether it is a local folder or a remote store server.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/ext_error_code.h"

namespace quenby {

// One listing record.
struct TarnelEntry {
  std::string name;   // relative to the selected folder; "\" between levels
  std::string owner;  // at most 255 characters, no spaces
  std::string group;  // at most 255 characters, no spaces
  std::string extra;  // further text; both stores leave it empty
  uint32_t mode = 0;  // 0x4000 folder / 0x8000 file, permission bits 0777, 0x200 hidden
  int32_t links = 0;
  uint32_t mtime = 0;  // seconds since 1970 UTC
  int32_t mtime_ns = 0;
  uint32_t atime = 0;
  int32_t atime_ns = 0;
  uint32_t ctime = 0;
  int32_t ctime_ns = 0;
  uint32_t size = 0;     // low 32 bits of the file size
  int32_t priority = 3;  // 1..5, 3 when not known
};

using TarnelList = std::vector<std::unique_ptr<TarnelEntry>>;

// Open modes of TTarnels::OpenFile.
enum TarnelOpenMode : uint32_t {
  kOpenRead = 0,
  kOpenCreateNew = 0x101,
  kOpenTruncate = 0x201,
  kOpenAppend = 0x801,
  kOpenReadWrite = 2,
};
constexpr uint32_t kOpenBitWrite = 0x001, kOpenBitReadWrite = 0x002, kOpenBitTruncate = 0x200,
                   kOpenBitAppend = 0x800;

// Listing kinds of TTarnels::ReadList.
enum TarnelListKind : int {
  kListNames = 0,
  kListFull = 1,
  kListFullRecursive = 2,
  kListWithPriorities = 3,
  kListWithPrioritiesRecursive = 4,
};

// Result codes of the local store, from the detailed-error catalogue.
enum TarnelResult : int {
  kTarnelOk = 0,
  kTarnelNoDirectory = kExtConnect,
  kTarnelShortWrite = kExtWrite,
  kTarnelShortRead = kExtRead,
  kTarnelNoSpace = kExtNoMemory,
  kTarnelFileState = kExtBadDescriptor,
  kTarnelNotDeleted = kExtNoRights,
  kTarnelNoMatch = kExtDeleteMissing,
  kTarnelExists = kExtFileExists,
  kTarnelCannotOpen = kExtFileOpen,
  kTarnelNoStatus = kExtFileInfo,
};

// Settings of a remote store login.
struct TarnelConnectParams {
  std::string host;
  int port = 0;
  std::string key_container;
  std::string user_dn;
  int timeout_s = 0;
  int idle_s = 0;
  std::string* banner = nullptr;  // out: the server's greeting
  int proxy_type = 0;
  std::string proxy_host;
  int proxy_port = 0;
  std::string proxy_user;
  std::string proxy_password;
  std::string proxy_exclusions;
};

class TTarnels {
 public:
  virtual ~TTarnels() = default;

  virtual int Connect(const TarnelConnectParams& params) = 0;
  virtual int OpenDir(const std::string& path) = 0;
  virtual int Disconnect() = 0;
  virtual int ReadList(int kind) = 0;
  virtual int SortList(const std::string& keys) = 0;
  // size: in (bytes wanted, or room needed when writing), out (the file's size).
  virtual int OpenFile(const std::string& name, uint32_t& size, uint32_t mode) = 0;
  virtual int CloseFile() = 0;
  virtual int Delete(const std::string& name) = 0;
  virtual int Rename(const std::string& old_name, const std::string& new_name) = 0;
  virtual int Seek(int64_t offset) = 0;
  virtual int Read(void* buffer, uint32_t n) = 0;
  virtual int Write(const void* buffer, uint32_t n) = 0;
  virtual int SetAttributes(const std::string& name, uint32_t mode, int64_t time) = 0;
  virtual bool IsAlive() = 0;
  virtual int GetProvParam() = 0;
  virtual void FreeList() { list_.clear(); }

  const TarnelList& list() const { return list_; }
  TarnelList& list() { return list_; }
  int count() const { return static_cast<int>(list_.size()); }
  uint32_t open_mode() const { return open_mode_; }

 protected:
  TarnelList list_;
  int fd_ = -1;  // the one open file
  uint32_t open_mode_ = 0;
};

}  // namespace quenby
