#include "ui/program_entry.h"

#include <QApplication>
#include <QCursor>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/single_start.h"
#include "exchange/exchange_ui.h"
#include "foundation/code_pages.h"
#include "foundation/work_folder.h"
#include "platform/named_mutex.h"
#include "ui/frm_ab.h"
#include "ui/frm_admin.h"
#include "ui/frm_as.h"
#include "ui/frm_filtr.h"
#include "ui/frm_group.h"
#include "ui/frm_main.h"
#include "ui/frm_options.h"
#include "ui/frm_prepare.h"
#include "ui/frm_protokol.h"
#include "ui/frm_request.h"
#include "ui/frm_sort.h"
#include "ui/frm_splash.h"
#include "ui/frm_traffic.h"
#include "ui/frm_wait.h"
#include "ui/message_pump.h"
#include "ui/qt_prompter.h"
#include "ui/qt_text.h"
#include "common/widgets/qt_translation.h"
#include "ui/termination_signal.h"

namespace {

std::vector<std::string> g_created;

// The forms after the main window, in creation order; each is created with
// the main window at hand and lives until the entry returns.
struct FormEntry {
  const char* name;
  std::function<std::unique_ptr<QWidget>(Tfrm_main&)> create;
};

const std::vector<FormEntry>& AutoCreatedForms() {
  static const std::vector<FormEntry> forms = {
      {"frm_prepare",
       [](Tfrm_main& main) {
         auto form = std::make_unique<Tfrm_prepare>(main.Engine);
         form->mainWindow = &main;
         return form;
       }},
      // Its creation reads the last account and applies the settings once.
      {"frm_options", [](Tfrm_main& main) { return std::make_unique<Tfrm_options>(main); }},
      // Its creation starts the scheduler once the settings were applied.
      {"frm_wait", [](Tfrm_main& main) { return std::make_unique<Tfrm_wait>(main); }},
      // The address book makes its entry form (Tfrm_abadd) itself.
      {"frm_ab",
       [](Tfrm_main& main) {
         auto form = std::make_unique<Tfrm_ab>();
         main.BindAddressBook(*form);  // "С сервера" sends through the main window
         return form;
       }},
      {"frm_sort", [](Tfrm_main& main) { return std::make_unique<Tfrm_sort>(main.Tree.get()); }},
      {"frm_protokol", [](Tfrm_main&) { return std::make_unique<Tfrm_protokol>(); }},
      // The filter form makes its filter item form (Tfrm_filtr_item) itself;
      // the receive path applies the lists it holds in force.
      {"frm_filtr",
       [](Tfrm_main& main) {
         auto form = std::make_unique<Tfrm_filtr>();
         main.Engine.Filters = &form->Filters;
         TExchangeEngine* engine = &main.Engine;
         const TfiltrList* filters = &form->Filters;
         QObject::connect(form.get(), &QObject::destroyed, [engine, filters] {
           if (engine->Filters == filters) engine->Filters = nullptr;
         });
         return form;
       }},
      {"frm_as", [](Tfrm_main&) { return std::make_unique<Tfrm_as>(); }},
      {"frm_group", [](Tfrm_main&) { return std::make_unique<Tfrm_group>(); }},
      {"frmTraffic", [](Tfrm_main&) { return std::make_unique<TfrmTraffic>(); }},
      {"frmAdmin", [](Tfrm_main&) { return std::make_unique<TfrmAdmin>(); }},
      {"frmRequest", [](Tfrm_main&) { return std::make_unique<TfrmRequest>(); }},
  };
  return forms;
}

std::string OwnExecutableName() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
}

// A line on standard error for what happens before the log exists.
void Note(const std::string& cp1251) { std::fprintf(stderr, "Pelmora5: %s\n", Cp1251ToUtf8(cp1251).c_str()); }

}  // namespace

const std::vector<std::string>& CreatedForms() { return g_created; }

int ProgramEntry(QApplication& app, const TEntryOptions& options) {
  InstallMessagePump();
  g_created.clear();
  // SIGTERM closes a box that is up, or the window as its close would
  // (without the user's question).
  TerminationSignal term;
  // A termination that arrives while the forms are created (their start-up
  // work lets events through) waits for them and ends the run before its
  // loop begins.
  static bool terminated, looping;
  terminated = looping = false;
  QObject::connect(&term, &TerminationSignal::received, &app, [] {
    QWidget* modal = QApplication::activeModalWidget();
    // The settings dialog's close check would ask for an account: a
    // termination ends the program all the same.
    if (auto* options = qobject_cast<Tfrm_options*>(modal)) {
      options->done(QDialog::Rejected);
      modal = nullptr;
    }
    if (modal)
      modal->close();
    else if (frm_main && !looping)
      terminated = true;
    else if (frm_main)
      frm_main->CloseForTermination();
    else
      QCoreApplication::exit(0);
  });

  // One running copy of this executable on the machine.
  const std::string exe = options.exe_name.empty() ? OwnExecutableName() : options.exe_name;
  if (common::CountRunningCopies(exe) >= 2) {
    Note(common::kAlreadyRunningText);
    AppPrompter().Ask(TPrompt{common::kAlreadyRunningText, "Pelmora 5", mb::kOk | mb::kIconInformation});
    RemoveMessagePump();
    return 0;
  }
  app.setApplicationName(u"Pelmora 5"_qs);
  InstallQtTranslation(app);

  // Nothing starts while another program (the archive manager copying the
  // database) owns the database mutex.
  platform::NamedMutex db_mutex;
  common::WaitForDatabaseMutex(db_mutex, [](unsigned round) {
    Note("Ожидание освобождения " + std::string(common::kDatabaseMutex) + " (" + std::to_string(round * 5) +
         " с)");
  });

  platform::NamedMutex instance;
  bool running = false;
  if (common::CreateInstanceMutex(instance, common::kClientInstanceMutex, &running) && running) {
    std::vector<std::string> params;
    for (const std::string& p : options.params) params.push_back(Utf8ToCodePage(p, kCodePageClient));
    if (common::HandOverToRunningCopy(common::kClientWindowTitle, params)) {
      instance.close();
      db_mutex.close();
      RemoveMessagePump();
      return 0;
    }
  }

  // The settings object moves newer data out of the virtual store first;
  // the user is told before it starts.
  SetMigrationNotice([](const std::string& text) {
    AppPrompter().Ask(TPrompt{text, "Pelmora 5", mb::kOk | mb::kIconInformation});
  });
  std::unique_ptr<Tfrm_main> main_window;
  std::vector<std::unique_ptr<QWidget>> forms;
  try {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto splash = std::make_unique<TfrmSplash>();
    splash->show();
    splash->repaint();
    QCoreApplication::processEvents();

    main_window = std::make_unique<Tfrm_main>();
    g_created.push_back("frm_main");
    for (const FormEntry& f : AutoCreatedForms()) {
      forms.push_back(f.create(*main_window));
      forms.back()->setObjectName(QString::fromLatin1(f.name));
      g_created.push_back(f.name);
    }

    splash.reset();
    QApplication::restoreOverrideCursor();
    if (terminated) {
      main_window->CloseForTermination();
    } else {
      looping = true;
      main_window->show();
      app.exec();
    }
    looping = false;
  } catch (...) {
    // Dropped without a message; the exit steps still run.
  }
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  while (!forms.empty()) forms.pop_back();
  main_window.reset();
  SetMigrationNotice(nullptr);
  instance.release();
  instance.close();
  db_mutex.close();
  RemoveMessagePump();
  return 0;
}
