// Per-user data protection, the stand-in for the operating system's: texts
// are sealed with AES-256-GCM under a random key kept in a file that only
// the user can read, in a folder beside the user's registry hive. A sealed
// text is the mark "{prot:v1}" followed by the Base64 form of nonce,
// ciphertext and tag, so it can live in any text value.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kProtectedMark = "{prot:v1}";

// The sealed form; nullopt when the key cannot be made or read.
std::optional<std::string> protect_text(std::string_view plain);
// The plain text; nullopt when the text is not sealed, or was sealed under
// another key, or was changed.
std::optional<std::string> unprotect_text(std::string_view sealed);
// True when the text carries the mark of the sealed form.
bool is_protected_text(std::string_view text);

// The key file (mode 0600 in a folder of mode 0700); made on first use.
std::filesystem::path protection_key_file();

}  // namespace platform
