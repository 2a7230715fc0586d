// Registry key and value names that the client and the archive manager both
// write. Texts are the programs' own 8-bit bytes.
#pragma once

namespace common {

// Under HKEY_CURRENT_USER.
inline constexpr const char kSettingsKey[] = "Software\\Hollind\\Pelmora\\5.0\\";

}  // namespace common
