// "Экспорт настроек" and "Импорт настроек" of the main window and the
// settings dialog's "Импорт настроек": the guards and the file dialogs;
// the runs are the exchange's (exchange/settings_transfer.h).
#include <QFileDialog>
#include <filesystem>

#include "exchange/settings_transfer.h"
#include "foundation/settings.h"
#include "platform/paths.h"
#include "ui/frm_main.h"
#include "ui/frm_options.h"
#include "ui/qt_text.h"

namespace {

// An empty result means that the dialog was cancelled or gave no file. Saving accepts a name that
// does not exist yet, opening insists on an existing file, and a name typed without an extension
// gets "dat".
std::string ChooseDatFile(QWidget* parent, bool save) {
  QFileDialog dialog(parent, {}, {}, u"Файлы данных (*.dat)"_qs);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(u"dat"_qs);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return platform::program_name(std::filesystem::path(dialog.selectedFiles().front().toStdString()));
}

}  // namespace

void Tfrm_main::N59Click() {
  if (!GuardArchRunning() || !GuardNewCerts()) return;
  const std::string path = chooseSettingsFile ? chooseSettingsFile(true) : ChooseDatFile(this, true);
  if (path.empty()) return;
  TSettingsTransfer transfer(Engine);
  // The settings dialog is looked up when the export calls back, not here; if the lookup yields no
  // Tfrm_options, the apply step is skipped.
  transfer.applySettings = [this] {
    if (auto* options = qobject_cast<Tfrm_options*>(Form("frm_options")))
      options->Button1Click(TApplyMode::StartUp);
  };
  transfer.Export(path);
}

// True means that a file was chosen and the import was run, not that it succeeded: Import's
// outcome is not passed on. A refused guard or a cancelled dialog gives false.
bool Tfrm_main::ImportSettings(bool main) {
  if (!GuardArchRunning() || !GuardNewCerts()) return false;
  const std::string path = chooseSettingsFile ? chooseSettingsFile(false) : ChooseDatFile(this, false);
  if (path.empty()) return false;
  TSettingsTransfer(Engine).Import(path, main);
  return true;
}

void Tfrm_main::N60Click() { ImportSettings(true); }

void Tfrm_options::Button3Click() {
  // The dialog is refilled only after an import has run, so a cancelled choice leaves its unsaved
  // edits alone.
  if (main_.ImportSettings(false)) FormShow();
}
