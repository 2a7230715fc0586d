// Key containers on disk: "<root>/NAME/" (mode 0700) holds one file per key
// pair ("<identifier>.key", mode 0600) and "current", the record of the
// current exchange and signature keys. Every change is made under an
// exclusive lock of the container's ".lock" file, re-reading what it
// changes, through a temporary file and a rename, so that processes sharing
// a container never lose each other's changes.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csp/key_file.h"

namespace softcsp {

// The container root: PELMORA_CSP_ROOT, else the user-hive setting, else
// $HOME/.local/share/velkor-csp.
std::filesystem::path container_root();
// 1 to 64 of [A-Za-z0-9_.-], not beginning with ".".
bool valid_container_name(std::string_view name);

struct ContainerRef {
  std::string name;
  std::optional<KeyId> serial;  // "?sn=HEX"
};
// "profile://NAME[?sn=HEX]" or "NAME[?sn=HEX]"; nullopt for anything else.
std::optional<ContainerRef> parse_container_ref(std::string_view text);
// The default container's name (setting, else "default").
std::string default_container_name();

std::vector<std::string> list_containers();

struct CurrentKeys {
  std::optional<KeyId> exchange;
  std::optional<KeyId> signature;
};

class Container {
 public:
  // Opens an existing container; with create, makes it when missing.
  // On failure err holds a CSP_E_* code.
  static std::unique_ptr<Container> open(const std::string& name, bool create, unsigned& err);

  const std::string& name() const { return name_; }
  const std::filesystem::path& folder() const { return folder_; }

  // The key pairs in creation order; files that do not read are skipped.
  std::vector<KeyRecord> keys() const;
  std::optional<KeyRecord> key(const KeyId& id) const;
  CurrentKeys current() const;

  // Stores a new key pair; it becomes current when its kind has none yet,
  // or always with make_current.
  bool add_key(const KeyRecord& key, bool make_current);
  // Re-reads the key under the lock, applies change, writes it back.
  // change returns false to leave the key as it was.
  bool update_key(const KeyId& id, const std::function<bool(KeyRecord&)>& change);
  bool set_current(uint32_t alg, const KeyId& id);
  // Removes a key whose status is pending; a current key that goes is
  // replaced by the newest remaining key of its kind.
  bool remove_pending_key(const KeyId& id);

 private:
  Container(std::string name, std::filesystem::path folder) : name_(std::move(name)), folder_(std::move(folder)) {}
  class Lock;
  std::vector<KeyRecord> read_keys() const;
  CurrentKeys read_current() const;
  bool write_current(const CurrentKeys& cur) const;
  bool write_file(const std::string& file, const std::string& bytes) const;

  std::string name_;
  std::filesystem::path folder_;
};

}  // namespace softcsp
