/*
 * Starts the archive manager, or steps back when a copy already runs. A copy with the same file
 * name is refused with a message; one under another name is found by the instance mutex and gets
 * the parameters. Otherwise the main window is made and the event loop runs until it ends. Each
 * way out removes the message pump installed at the start.
 */
#include "archiver/ui/arch_entry.h"

#include <QApplication>
#include <exception>
#include <memory>

#include "archiver/engine/arch_log.h"
#include "archiver/ui/arch_qt.h"
#include "archiver/ui/form1.h"
#include "common/archiver_link.h"
#include "common/single_start.h"
#include "common/widgets/qt_translation.h"
#include "platform/cp1251.h"
#include "platform/named_mutex.h"
#include "platform/version_note.h"

namespace archiver {

int ArchiverEntry(QApplication& app, const ArchEntryOptions& options) {
  InstallArchMessagePump();
  InstallQtTranslation(app);
  const std::filesystem::path program =
      options.program_folder.empty() ? platform::self_executable().parent_path() : options.program_folder;
  ArchLogSetFolder(program);
  const QString title = ToQ(common::kArchiverWindowTitle);

  // One running copy of this executable on the machine.
  const std::string exe =
      options.exe_name.empty() ? platform::self_executable().filename().string() : options.exe_name;
  // The count includes this process, so 2 means that one more copy is running.
  if (common::CountRunningCopies(exe) >= 2) {
    app.setApplicationName(title);
    ArchPrompter().Message(common::kAlreadyRunningText, common::kArchiverWindowTitle);
    RemoveArchMessagePump();
    return 0;
  }
  app.setApplicationName(title);

  platform::NamedMutex instance;
  bool running = false;
  if (common::CreateInstanceMutex(instance, common::kArchiverInstanceMutex, &running) && running) {
    std::vector<std::string> params;
    // Parameters arrive as UTF-8 and are handed over in Windows-1251.
    for (const std::string& p : options.params) params.push_back(platform::utf8_to_cp1251(p));
    // If the hand-over fails, the start goes on and opens a window of its own.
    if (common::HandOverToRunningCopy(common::kArchiverWindowTitle, params)) {
      instance.close();
      RemoveArchMessagePump();
      return 0;
    }
  }

  try {
    // The form lives inside the try block, so it is destroyed before the mutex is released below.
    // An exception is shown to the user and the result is still 0.
    TForm1 form(program);
    form.FormCreate();
    form.show();
    app.exec();
  } catch (const std::exception& e) {
    ArchPrompter().Message(std::string("E:") + e.what(), common::kArchiverWindowTitle);
  } catch (...) {
    ArchPrompter().Message("Unknown Application exception (...)", common::kArchiverWindowTitle);
  }
  instance.release();
  instance.close();
  RemoveArchMessagePump();
  return 0;
}

}  // namespace archiver
