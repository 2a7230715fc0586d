// The main window's construction, start-up, show, activation and close, its
// window endpoint and its small menu handlers.
#include "ui/frm_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDate>
#include <QDialog>
#include <QHBoxLayout>
#include <QLayout>
#include <QShowEvent>
#include <QSocketNotifier>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/single_start.h"
#include "common/widgets/screen_fit.h"
#include "foundation/code_pages.h"
#include "foundation/hversion.h"
#include "foundation/logger.h"
#include "foundation/logger_service.h"
#include "foundation/servs.h"
#include "foundation/settings.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "ui/attachments_view.h"
#include "ui/main_store_view.h"
#include "ui/frm_ab.h"
#include "ui/frm_prepare.h"
#include "ui/qt_text.h"

Tfrm_main* frm_main = nullptr;

namespace {

constexpr char kError[] = "[ERROR]";
constexpr char kMainDb[] = "data\\db_pelmora.qdb";

// The process's command line as one text: arguments separated by blanks,
// those holding blanks in double quotes.
std::string CommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string line;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    std::string arg = raw.substr(start, end - start);
    if (!line.empty()) line += ' ';
    line += arg.find(' ') == std::string::npos ? arg : "\"" + arg + "\"";
    start = end + 1;
  }
  return Utf8ToCodePage(line, kCodePageClient);
}

// Elapsed milliseconds as "hh:nn:ss.zzz".
std::string ElapsedText(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return text;
}

// A file below the work folder (program path).
bool WorkFileExists(const std::string& work_dir, const std::string& rel) {
  std::error_code ec;
  return std::filesystem::is_regular_file(platform::store_disk_path(work_dir + rel), ec);
}

bool WorkPathExists(const std::string& work_dir, std::string rel) {
  while (!rel.empty() && (rel.back() == '\\' || rel.back() == '/')) rel.pop_back();
  std::error_code ec;
  return std::filesystem::exists(platform::store_disk_path(work_dir + rel), ec);
}

// A database path from the archive table stays below the work folder.
bool StaysBelow(const std::string& rel) {
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find_first_of("\\/", start);
    if (end == std::string::npos) end = rel.size();
    if (rel.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return rel.find(':') == std::string::npos;
}

}  // namespace

Tfrm_main::Tfrm_main(QWidget* parent) : QMainWindow(parent), Engine(State, *this) {
  frm_main = this;
  BuildLayout();
  Construct();
  ConnectArchiveLink();
  OpenWindowEndpoint();
  FormCreate();
  ConnectTreeSelection();
  ConnectFolderTree();
  ConnectAttachments();
  ConnectExchange();
  ConnectRequests();
  ConnectHelpAndSign();
  ConnectFilterAndFind();
  ConnectStoreCommands();
  ConnectHomeDirectory();
}

void Tfrm_main::Construct() {
  try {
    settings_ = std::make_unique<TPRegScope>();
    const std::string work = PReg->workDir;
    for (const char* folder : {"data\\", "data\\files\\", "data\\files\\temp\\", "data\\logs\\",
                               "data\\debug_logs\\", "data\\traffic\\"}) {
      std::error_code ec;
      std::filesystem::create_directories(platform::store_disk_path(work + folder), ec);
    }
    // No HTML Help module exists here; the help service shows the topics.
    HtmlHelpEntry = nullptr;
    Busy = false;
    ArchiveStatus.active = false;
    Servs = StartLogger(PReg->appDir, work);
    // The settings object's version line came before the logger was up.
    LogMessage(false, 'I', 256, "Pelmora %s", PReg->FileVersion().c_str());
    PReg->Remote = false;
    const std::string line = CommandLine();
    LogMessage(false, 'I', 2048, "cLine [%s]", line.c_str());
    if (!line.empty() && line.find("--remote") != std::string::npos) PReg->Remote = true;
    LogMessage(false, 'I', 256, "%s", std::string(59, '-').c_str());
    LogMessage(false, 'I', 512, "Каталог запуска :%s", PReg->appDir.c_str());
    LogMessage(false, 'I', 512, "Рабочий каталог :%s", work.c_str());
    PReg->SynchIsRunning = 0;
    PReg->SaveSettings();
  } catch (const std::exception&) {
    LogMessage(true, 'E', 256, "%s #300 frm_main::Tfrm_main()", kError);
  }
}

Tfrm_main::~Tfrm_main() {
  // The engine outlives nothing of the window's: its hooks go first.
  Engine.StoreView = nullptr;
  Engine.StoreObserver = nullptr;
  Engine.SendWindow = nullptr;
  Engine.ReceiveWindow = nullptr;
  endpoint_notifier_.reset();
  endpoint_.close();
  if (!closed_) {
    SetMainControls(nullptr);
    ClearList();
    DetachList();
    Tree.reset();
    if (Traffic == traffic_.get()) Traffic = nullptr;
    traffic_.reset();
    Arch.reset();
    settings_.reset();
    CloseLogger(Servs, std::chrono::milliseconds(0));
  }
  if (frm_main == this) frm_main = nullptr;
}

void Tfrm_main::OpenWindowEndpoint() {
  const bool open = endpoint_.open(common::kClientWindowTitle, [this](uint32_t data, std::string_view bytes) {
    if (closed_) return 0u;
    if (data == common::kRestoreWindowData) {
      if (isMinimized()) showNormal();
      raise();
      activateWindow();
      return 1u;
    }
    // A text ends at its terminating zero; no more than 255 bytes count.
    std::string_view text = bytes.substr(0, bytes.find('\0'));
    return RecvMessage(text.substr(0, common::kHandOverMax));
  });
  if (!open) {
    LogMessage(false, 'E', 256, "%s window endpoint \"%s\" not opened", kError, common::kClientWindowTitle);
    return;
  }
  endpoint_notifier_ = std::make_unique<QSocketNotifier>(endpoint_.fd(), QSocketNotifier::Read);
  connect(endpoint_notifier_.get(), &QSocketNotifier::activated, this, [this] { endpoint_.serve_pending(); });
}

uint32_t Tfrm_main::RecvMessage(std::string_view text) { return archive_link_->RecvMessage(text); }

void Tfrm_main::FormCreate() {
  State.CurrentPage = -1;
  Ready = true;
  try {
    const std::string own_version = PReg ? PReg->FileVersion() : std::string();
    if (PReg) {
      if (PReg->MainFormWidth > 0 && PReg->MainFormHeight > 0) resize(PReg->MainFormWidth, PReg->MainFormHeight);
      move(PReg->MainFormLeft, PReg->MainFormTop);
    }
    // The design size, or a size and place kept from a larger screen,
    // brought within this one.
    FitToScreen(*this);
    if (PReg) {
      if (PReg->MainFormState == 2)
        setWindowState(Qt::WindowMaximized);
      else if (PReg->MainFormState == 1)
        setWindowState(Qt::WindowMinimized);
    }

    VersionList.clear();
    VersionList.push_back({"template.reg", "0.0.0.0"});
    VersionList.push_back({"SetupPelmora5.exe", own_version});
    VersionList.push_back({"Pelmora5.exe", own_version});
    if (PReg) {
      lbNote->setText(ToQ(PReg->VersionCaption));
      LogMessage(false, 'I', 256, "%s", PReg->VersionCaption.c_str());
    }

    {
      DbLockGuard lock(Engine.DbLock);
      try {
        Sqlite = std::make_unique<Tsqlite>(kMainDb);
        if (!Sqlite->Bound()) LogMessage(false, 'E', 256, "%s initialising sqlite", kError);
        Sqlite->Close();
      } catch (const std::exception&) {
        LogMessage(false, 'E', 256, "%s initialising sqlite", kError);
      }
    }
    try {
      Sqlite2 = std::make_unique<Tsqlite>();
    } catch (const std::exception&) {
      LogMessage(false, 'E', 256, "%s initialising sqlite", kError);
    }

    const std::string app = PReg ? PReg->appDir : std::string();
    if (Engine.CreateGateway(app + "lib\\libquenby.dll")) {
      const std::string module = Arch->GetModulePath();
      const std::string version = HVersion(platform::disk_path(module)).FileVersion();
      LogMessage(false, 'I', 512, "%s : Версия %s", module.c_str(), version.c_str());
      VersionList.push_back({"libquenby.dll", version});
    } else {
      LogMessage(false, 'E', 256, "%s loading carch.dll", kError);
    }

    CertRequestQueued = SendPending = SendYielded = RecvPending = RecvYielded = false;
    ArchRunning = State.StopRequested = false;
    HelpContext = 110;

    LogMessage(false, 'I', 256, "Загрузка основного дерева");
    const int64_t started = platform::tick_millis();
    Tree = std::make_unique<TVectorTree>(TreeView1, lvData, TTreeServices{Sqlite.get(), &Engine.DbLock, this, nullptr});
    Tree->LoadTreeSQL(1, kMainDb, std::nullopt);
    if (PReg && PReg->DBG)
      LogMessage(false, 'I', 128, "[DEBUG] Загрузка дерева, Time=[%s]",
                 ElapsedText(platform::tick_millis() - started).c_str());
    LoadArchives();
    Tree->ShowTree();

    if (PReg) {
      traffic_ = std::make_unique<TTraffic>(PReg->workDir + "data\\traffic", this);
      Traffic = traffic_.get();
      Traffic->ShowMonthTraffic();
      ArmExchangeTimers();
    }
    LogMessage(false, 'I', 256, "Инициализация успешна");
    RestoreFilterPanel();
    LogMessage(false, 'I', 256, "Готово к работе");
    Pump();
  } catch (const std::exception&) {
    LogMessage(true, 'E', 256, "%s #300 frm_main::FormCreate()", kError);
  }
}

void Tfrm_main::LoadArchives() {
  if (!Sqlite2 || !Sqlite2->Bound() || !PReg) return;
  const std::string work = PReg->workDir;
  auto load = [&](const std::string& name, const std::string& path) {
    LogMessage(false, 'I', 512, "Загрузка архива %s(%s)", name.c_str(), path.c_str());
    const int64_t started = platform::tick_millis();
    auto node = std::make_unique<TVectorTreeStruct>();
    Tree->LoadTreeSQL(1, path, name, node.get());
    Tree->root->children.push_back(std::move(node));
    if (PReg->DBG)
      LogMessage(false, 'I', 128, "[DEBUG] Загрузка архива, Time=[%s]",
                 ElapsedText(platform::tick_millis() - started).c_str());
  };
  sqlite3_stmt* stmt = nullptr;
  try {
    Sqlite2->Open(kMainDb);
    Sqlite2->Prepare(stmt, "select archname, treename, use from arch_tbl");
    while (stmt && Sqlite2->Step(stmt) == 100 /* SQLITE_ROW */) {
      // Stored as UTF-8 (older rows may hold the 8-bit form, kept as it is).
      const std::string name = Utf8ToCodePage(Sqlite2->ColumnText(stmt, 0), kCodePageClient);
      const std::string path = Sqlite2->ColumnText(stmt, 1);
      const int use = Sqlite2->sqlite3_column_int(stmt, 2);
      // A path that would leave the work folder is treated as missing.
      const bool safe = StaysBelow(path);
      if (use != 0 && safe && WorkFileExists(work, path)) {
        load(name, path);
        continue;
      }
      if (!safe || !WorkPathExists(work, path))
        LogMessage(false, 'E', 512, "Архив %s не доступен по адресу %s%s. (Возможно он был удален.)", name.c_str(),
                   work.c_str(), path.c_str());
      const std::string older = "data\\" + path;
      if (use != 0 && safe && WorkFileExists(work, older)) load(name, older);
    }
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::FormCreate()", kError);
  }
  if (stmt) Sqlite2->Finalize(stmt);
  Sqlite2->Close();
}

void Tfrm_main::ArmExchangeTimers() {
  struct Side {
    QTimer* timer;
    int minutes_or_seconds;
    bool on;
    int& countdown;
    QToolButton* button;
    int number;
    int panel;
    QString off;
  };
  for (const Side& s : {Side{Timer1, PReg->TimeAutoSend, PReg->AutoSend, SendCountdown, ToolButton7,
                             1, 0, u"Рассылка : Выкл."_qs},
                        Side{Timer2, PReg->TimeAutoReceive, PReg->AutoReceive, RecvCountdown, ToolButton8,
                             2, 1, u"Прием : Выкл."_qs}}) {
    const int interval = s.minutes_or_seconds * (PReg->SR != 0 ? 1000 : 60000);
    // A zero interval would fire without pause; the timer waits a second.
    s.timer->setInterval(std::max(interval, 1000));
    s.countdown = interval / 1000;
    s.button->setChecked(s.on);
    if (s.on)
      s.timer->start();
    else
      s.timer->stop();
    LogMessage(false, 'D', 256, "Запуск таймера %d (%i)", s.number, s.on ? 1 : 0);
    if (!s.on) StatusBar1->SetText(s.panel, s.off);
  }
}

void Tfrm_main::RestoreFilterPanel() { Panel5->Restore(PReg); }

void Tfrm_main::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!shown_ && !event->spontaneous()) {
    shown_ = true;
    FormShow();
  }
}

bool Tfrm_main::event(QEvent* event) {
  const bool handled = QMainWindow::event(event);
  if (event->type() == QEvent::WindowActivate && !closed_) FormActivate();
  return handled;
}

void Tfrm_main::FormShow() {
  auto gauge = [](const char* name, QLabel* panel, bool visible) {
    auto* g = new QProgressBar(panel);
    g->setObjectName(QString::fromLatin1(name));
    g->setRange(0, 100);
    g->setValue(0);
    g->setTextVisible(false);
    g->setStyleSheet(u"QProgressBar::chunk { background: navy; }"_qs);
    // The gauge fills its panel whatever size the panel takes.
    auto* fill = new QHBoxLayout(panel);
    fill->setContentsMargins(1, 1, 1, 1);
    fill->addWidget(g);
    g->setVisible(visible);
    return g;
  };
  if (!ArchiveGauge) ArchiveGauge = gauge("ArchiveGauge", StatusBar1->Panel(3), false);
  if (!TransferGauge) {
    TransferGauge = gauge("TransferGauge", StatusBar2->Panel(1), true);
    TransferGauge->setMaximum(gauge_max_);
  }
  // The panels' stored sizes apply once the window has laid out its own.
  if (QLayout* l = layout()) l->activate();
  if (QLayout* l = centralWidget()->layout()) l->activate();
  if (PReg && PReg->pnTreeWidth > 0) {
    int tree_width = PReg->pnTreeWidth;
    // Without a stored width the folder names of the first level show whole
    // in the desktop's font.
    if (!PReg->pnTreeWidthStored)
      tree_width = std::max(tree_width, TreeView1->FirstLevelWidth() + pnTree->width() - TreeView1->viewport()->width());
    Splitter1->setSizes({tree_width, std::max(1, Splitter1->width() - tree_width)});
  }
  if (PReg && PReg->pnInfoHeight > 0)
    Splitter2->setSizes({std::max(1, Splitter2->height() - PReg->pnInfoHeight), PReg->pnInfoHeight});
  // The server's update list is asked for once the window shows.
  if (PReg && PReg->UpdCK) SendDesktopRequest(PReg->UpdateDSK, kUpdateListFile);
  // Without a window manager activation may never come: the client is up
  // once its window shows.
  if (PReg) {
    PReg->Status = true;
    PReg->SaveSettings();
  }
}

void Tfrm_main::FormActivate() {
  // The close lets events through: a window on its way out asks nothing.
  if (!PReg || closing_) return;
  if (PReg->LastClientCont.empty() || PReg->LastClientDN.empty() || PReg->LastSPort == 0) {
    for (QWidget* w : std::initializer_list<QWidget*>{ReceiveMessageButton, SendMessageButton, tbPrepare, tbForward,
                                                      tbReply, ToolButton7, ToolButton8})
      w->setEnabled(false);
    N11->menuAction()->setEnabled(false);
    pmDataIn->setEnabled(false);
    PopupMenu2->setEnabled(false);
    ShowModalForm("frm_options");
    // A termination may have closed the window meanwhile.
    if (closed_ || !PReg) return;
  }
  PReg->Status = true;
  PReg->SaveSettings();
  Pump();
}

void Tfrm_main::closeEvent(QCloseEvent* event) {
  if (closed_) {
    event->accept();
    return;
  }
  TCloseAction action = TCloseAction::Free;
  closing_ = true;
  FormClose(action);
  closing_ = action != TCloseAction::None;
  if (action == TCloseAction::None)
    event->ignore();
  else
    event->accept();
}

void Tfrm_main::CloseForTermination() {
  skip_question_ = true;
  close();
  skip_question_ = false;
}

void Tfrm_main::FormClose(TCloseAction& action) {
  if (!Ready) {
    action = TCloseAction::None;
    return;
  }
  EnableMainControls(false);
  if (!skip_question_ &&
      MessageBox("Вы действительно хотите выйти ?", "Выход", mb::kYesNo | mb::kIconQuestion | mb::kSystemModal) !=
          mb::kIdYes) {
    action = TCloseAction::None;
    EnableMainControls(true);
    return;
  }
  for (QTimer* t : {Timer1, Timer2, Timer3, Timer_arch}) t->stop();
  SaveColumnWidths();
  if (Traffic == traffic_.get()) Traffic = nullptr;
  traffic_.reset();

  {
    DbLockGuard lock(Engine.DbLock);
    try {
      if (!Sqlite) Sqlite = std::make_unique<Tsqlite>();
      Sqlite->Open(kMainDb);
      Sqlite->Vacuum();
      Sqlite->Reindex();
      Sqlite->Close();
    } catch (const std::exception&) {
      LogMessage(false, 'E', 256, "%s #300 frm_main::FormClose()", kError);
    }
    if (Tree) Tree->services.sqlite = nullptr;
    Sqlite.reset();
  }
  Arch.reset();

  if (PReg) {
    PReg->MainFormState = isMaximized() ? 2 : isMinimized() ? 1 : 0;
    if (!isMaximized()) {
      PReg->MainFormWidth = width();
      PReg->MainFormHeight = height();
      PReg->MainFormLeft = x();
      PReg->MainFormTop = y();
      PReg->pnTreeWidth = pnTree->width();
      PReg->pnInfoHeight = pnInfo->height();
    }
    PReg->SaveSettings();
  }
  ClearList();
  DetachList();
  TreeView1->clear();
  Tree.reset();
  if (auto* ab = qobject_cast<Tfrm_ab*>(Form("frm_ab"))) ab->ClearAB();
  SetMainControls(nullptr);

  LogMessage(false, 'I', 256, "Выход");
  settings_.reset();
  CloseLogger(Servs);
  // The run ends here: the loop stops with 0 and no handler of the window
  // runs any more.
  closed_ = true;
  action = TCloseAction::Free;
  QCoreApplication::exit(0);
}

void Tfrm_main::Splitter1Moved() {
  if (PReg) PReg->pnTreeWidth = pnTree->width();
}

void Tfrm_main::Splitter2Moved() {
  if (PReg) PReg->pnInfoHeight = pnInfo->height();
}

void Tfrm_main::ClearList() {
  // The list must not show rows that are about to go.
  TMessageListModel* model = lvData->Model();
  if (model->CurrentSource() == TMessageListModel::Source::Home) {
    model->ShowNothing(model->Folder());
    model->SetItemCount(0);
  }
  HomeList.clear();
}

QWidget* Tfrm_main::Form(const char* name) const {
  const QString wanted = QString::fromLatin1(name);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != this && w->objectName() == wanted) return w;
  return nullptr;
}

void Tfrm_main::ShowModalForm(const char* name) {
  QWidget* form = Form(name);
  if (!form) return;
  if (auto* dialog = qobject_cast<QDialog*>(form)) {
    dialog->exec();
  } else {
    form->setWindowModality(Qt::ApplicationModal);
    form->show();
  }
}

bool Tfrm_main::GuardReady() {
  if (Ready) return true;
  ShowMessage("Операция недоступна в данный момент!");
  return false;
}

bool Tfrm_main::GuardNewCerts() {
  if (!PReg || !PReg->NewCertsPending) return true;
  ShowMessage("Необходимо принять новые сертификаты!");
  return false;
}

bool Tfrm_main::GuardArchRunning() {
  if (!ArchRunning) return true;
  ShowMessage("Запущен процесс архивации, операция невозможна.");
  return false;
}

void Tfrm_main::N1Click() {
  if (GuardArchRunning()) close();
}

// The settings rebuild the gateway: refused while a run uses it.
bool Tfrm_main::GuardBusy() {
  if (!Busy) return true;
  ShowMessage("Операция недоступна в данный момент!");
  return false;
}

void Tfrm_main::N7Click() {
  if (GuardBusy()) ShowModalForm("frm_options");
}

void Tfrm_main::N8Click() {
  if (!GuardArchRunning() || !GuardBusy() || !PReg) return;
  const bool show_c = PReg->ShowC;
  ShowModalForm("frm_options");
  if (PReg && PReg->ShowC != show_c)
    MessageBox("Внесенные изменения требуют перезапуска приложения!", "Pelmora5", mb::kIconWarning | mb::kSystemModal);
}

void Tfrm_main::mmABClick() {
  if (!GuardReady() || !GuardNewCerts()) return;
  if (auto* ab = qobject_cast<Tfrm_ab*>(Form("frm_ab"))) ab->Select_button->setEnabled(false);
  ShowModalForm("frm_ab");
}

void Tfrm_main::N32Click() { ShowModalForm("frm_protokol"); }

void Tfrm_main::N25Click() {
  if (GuardNewCerts()) ShowModalForm("frm_sort");
}

void Tfrm_main::N43Click() {
  if (GuardNewCerts()) ShowModalForm("frm_as");
}

void Tfrm_main::N9Click() {
  if (GuardNewCerts()) ShowModalForm("frm_filtr");
}

void Tfrm_main::N51Click() {
  if (GuardNewCerts()) ShowModalForm("frmTraffic");
}

void Tfrm_main::N52Click() {
  if (!GuardNewCerts()) return;
  if (QWidget* admin = Form("frmAdmin")) {
    const bool has_password = PReg && PReg->Enum;
    if (auto* entry = admin->findChild<QWidget*>(u"Panel1"_qs)) entry->setVisible(has_password);
    if (auto* first = admin->findChild<QWidget*>(u"Panel4"_qs)) first->setVisible(!has_password);
  }
  ShowModalForm("frmAdmin");
}
