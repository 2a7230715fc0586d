// The settings export and import. The export writes the registry-held
// settings into data\pelmora5.ini and packs the data folder and the archive
// manager's folder into a ".dat" container; the import unpacks one (or an
// older export form) into the work folder, writes the INI file's sections
// back into the settings key and asks for a restart. The window keeps the
// guards and the file dialogs; the runs here reach it through the engine's
// window interface.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TExchangeEngine;
class TPReg;

// Below the work folder.
inline constexpr char kSettingsIniFile[] = "data\\pelmora5.ini";
inline constexpr char kSettingsHiveFile[] = "data\\pelmora5reg.reg";

// One section of the settings INI file: a registry key below
// HKEY_CURRENT_USER and its values in their registry text form.
struct TIniSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;
};

// The three sections SaveRegToIni writes, keys in their order; the traffic
// list texts of the object are rebuilt first. Passwords come only in their
// stored protected form.
std::vector<TIniSection> SettingsIniSections(TPReg& reg);
// Writes <work folder>data\pelmora5.ini anew from the settings object.
void SaveRegToIni();

// Whether an INI section names the settings key or a key below it: no
// empty, "." or ".." part, none that is not one path component.
bool SettingsSectionAllowed(std::string_view section);
// Whether a key's value is a password or its hash, shown as "***" in the
// import's log lines.
bool SettingsValueSecret(std::string_view key);

// Writes the sections of an INI file's text that name the settings key or
// a key below it into the user's registry as text values, with the log
// lines of the import. Returns the number of values written.
int WriteIniToRegistry(std::string_view ini_text);

// The older export form: records of kind (u32; 0 folder, 1 file), name
// (1024 bytes, zero-terminated, relative to the work folder) and, for a
// file, its length (u32) and data, to the end of the stream. Names the
// settings import does not admit are skipped; a read or write error ends
// the reading.
void ReadLegacyExport(const std::string& workDir, std::istream& stream);

// The export and import runs on the engine. The guards and dialogs are the
// window's; these start after them.
class TSettingsTransfer {
 public:
  explicit TSettingsTransfer(TExchangeEngine& engine);

  // The settings dialog's apply (not as the user's click); unset: none.
  std::function<void()> applySettings;
  // The pause between two looks at Busy.
  std::function<void(unsigned ms)> sleepMs;
  // How long the export waits for a running exchange before it gives up.
  unsigned busyWaitMs = 120000;
  // The container's volume limit (tests make it small).
  uint64_t volumeLimit = 0;

  // "Экспорт настроек" into the chosen file (a program path).
  void Export(const std::string& path);
  // "Импорт настроек" from the chosen file; hive: the main window's command,
  // which also handles the older hive file. True when the import ran to
  // its end (the restart box shown).
  bool Import(const std::string& path, bool hive);

 private:
  bool WaitWhileBusy();
  TExchangeEngine& engine_;
};
