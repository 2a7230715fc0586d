// A file-backed registry with the semantics the programs rely on: two hives,
// keys as folders, typed values, case-insensitive names, per-value updates
// that are safe across processes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

enum class Hive { CurrentUser, LocalMachine };

// The numbers are the platform's own value types.
enum class RegType : uint32_t { String = 1, Binary = 3, Dword = 4 };

struct RegValue {
  RegType type = RegType::String;
  std::string data;  // string bytes as given; dword as 4 little-endian bytes
};

class Registry {
 public:
  // Key paths are "\"-separated ("Software\Hollind\Pelmora\5.0\"); every
  // part is encoded on disk, so no part can leave its key's folder.
  static std::optional<RegValue> get(Hive hive, std::string_view key, std::string_view name);
  static std::optional<std::string> get_string(Hive hive, std::string_view key, std::string_view name);
  static std::optional<uint32_t> get_dword(Hive hive, std::string_view key, std::string_view name);

  // Creates the key as needed; changes only the value it names.
  static bool set(Hive hive, std::string_view key, std::string_view name, const RegValue& value);
  static bool set_string(Hive hive, std::string_view key, std::string_view name, std::string_view value);
  static bool set_dword(Hive hive, std::string_view key, std::string_view name, uint32_t value);
  static bool set_binary(Hive hive, std::string_view key, std::string_view name, std::string_view bytes);

  static bool delete_value(Hive hive, std::string_view key, std::string_view name);
  static bool create_key(Hive hive, std::string_view key);
  static bool key_exists(Hive hive, std::string_view key);
  // Removes a key with its subkeys; never follows a symbolic link.
  static bool delete_key(Hive hive, std::string_view key);

  // Subkey names in case-insensitive name order.
  static std::vector<std::string> subkeys(Hive hive, std::string_view key);
  static std::vector<std::pair<std::string, RegValue>> values(Hive hive, std::string_view key);

  // The folder of a hive: PELMORA_REGISTRY_ROOT (user) or
  // PELMORA_MACHINE_REGISTRY_ROOT (machine) when set.
  static std::filesystem::path hive_root(Hive hive);
  // The folder of a key (whether or not it exists).
  static std::filesystem::path key_folder(Hive hive, std::string_view key);
  // The on-disk form of one key part.
  static std::string encode_part(std::string_view part);
};

}  // namespace platform
