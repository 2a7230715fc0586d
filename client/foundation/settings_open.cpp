// The settings object's first steps: the application and work folders
// (with the move out of the virtual store), the version line, the start
// states, then the registry-held values. Kept apart from the values
// themselves, so the settings do not reach the work-folder choice and the
// choice (which binds the settings while it merges databases) does not
// reach back into them.
#include "foundation/hversion.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "foundation/settings_values.h"
#include "foundation/work_folder.h"
#include "platform/paths.h"
#include "platform/version_note.h"

TPReg::TPReg() {
  appDir = platform::program_folder(platform::app_dir());
  // The work folder, with newer data moved out of the virtual store, before
  // anything reads the data.
  virtDir = ChooseWorkFolder(*this).virtDir;
  {
    HVersion version(platform::self_executable());
    fileVersion_ = version.FileVersion();
  }
  LogMessage(false, 'I', 256, "Pelmora %s", fileVersion_.c_str());
  EXCHState = 100;
  SIGNState = 100;
  SAN = 0;
  filterDateVal = settings_text::Today();
  LoadSettings();
  VersionCaption = "Pelmora v." + fileVersion_ + " [" + LastClientDN + "]";
  SaveSettings();
}
