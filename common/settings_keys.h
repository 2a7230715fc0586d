// Registry key and value names that the client and the archive manager both
// write. Texts are the programs' own 8-bit bytes.
#pragma once

namespace common {

// Under HKEY_CURRENT_USER.
inline constexpr const char kSettingsKey[] = "Software\\Hollind\\Pelmora\\5.0\\";

// Values of the settings key that both programs read or write: an archive
// run is going on, a synchronisation is going on (the client writes it),
// the client is up and ready, automatic archiving on, the last folder
// chosen in a folder dialog. Each is a registry string, numbers as decimal
// text, flags "0" or "1".
inline constexpr const char kArchIsRunning[] = "ArchIsRunning";
inline constexpr const char kSynchIsRunning[] = "SynchIsRunning";
inline constexpr const char kStatus[] = "Status";
inline constexpr const char kAutoArch[] = "AutoArch";
inline constexpr const char kLSPath[] = "LSPath";

}  // namespace common
