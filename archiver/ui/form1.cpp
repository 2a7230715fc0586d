/*
 * Runs the archive manager's main window: a page with the settings summary, progress and log, a
 * page with the archive lists, and a tray icon. Texts from the endpoint and from ui_window_ meet
 * in OnCopyData, which parses each one and applies the resulting actions to the widgets. The
 * constructor builds the widgets and opens the endpoint; FormCreate must follow to fill the window
 * and start the workers. The rows of the two lists mirror all_ and attached_ by index, so both are
 * reloaded together. Shutdown stops the workers before it closes the endpoint.
 */
#include "archiver/ui/form1.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <exception>

#include "archiver/engine/arch_connect.h"
#include "archiver/engine/arch_log.h"
#include "archiver/engine/arch_ui_text.h"
#include "archiver/ui/arch_qt.h"
#include "archiver/ui/frm_arch.h"
#include "common/widgets/arch_input_box.h"
#include "common/archiver_link.h"
#include "common/single_start.h"
#include "platform/paths.h"
#include "platform/pump.h"
#include "platform/version_note.h"

namespace archiver {
namespace {

// Stands in the details pane until a row is first selected; after that an empty selection leaves
// the fields blank.
const QString kChooseArchive = u"Выберите архив"_qs;

// A Windows colour value (0x00BBGGRR).
QColor WindowsColor(int value) {
  // Red is in the low byte, the reverse of the usual RGB order: 0x000000FF gives (255, 0, 0) and
  // 0x00008000 gives (0, 128, 0). The top byte is ignored.
  const unsigned v = static_cast<unsigned>(value);
  return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF));
}

QLabel* NewLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  return l;
}

// A value label that shows a long text (an archive's name, its container's
// path) elided in the middle instead of widening the window; the whole
// text is in its tooltip.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // A plain QLabel asks for the width of its whole text, which would stop the layout from
  // shrinking it. Twelve average characters are enough here, since paintEvent shortens the rest.
  QSize minimumSizeHint() const override { return {fontMetrics().averageCharWidth() * 12, QLabel::minimumSizeHint().height()}; }

 protected:
  // Elides at paint time against the current width, so text() keeps the full string.
  // ListView1SelectItem relies on that when it copies the text to the tooltip.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect area = contentsRect();
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                          fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()), foregroundRole());
  }
};

QTreeWidget* NewList(QWidget* parent) {
  auto* list = new QTreeWidget(parent);
  list->setColumnCount(1);
  list->setHeaderLabels({u"Имя архива"_qs});
  list->setRootIsDecorated(false);
  // With one row at most selected, the handlers can take the front of selectedItems() as the whole
  // selection.
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  return list;
}

// The "handle" of the application window in log lines.
unsigned WindowHandle() { return static_cast<unsigned>(::getpid()); }

}  // namespace

// The order matters: the widgets must exist before the endpoint opens, because an incoming text
// writes to them at once. ui_window_ holds a pointer to endpoint_ and a callback into this form,
// so neither may outlive the form. The workers are not started here but in FormCreate.
TForm1::TForm1(const std::filesystem::path& program_folder, QWidget* parent)
    : QMainWindow(parent), program_folder_(program_folder) {
  settings_ = std::make_unique<TPReg>(program_folder_);
  setWindowTitle(ToQ(common::kArchiverWindowTitle));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  BuildLayout();
  // The default end of the program; closeEvent calls it once, after the shutdown steps, and it may
  // be replaced or emptied.
  onEnd = [] { QCoreApplication::quit(); };
  ui_window_ = std::make_unique<EndpointArchWindow>(common::kArchiverWindowTitle, &endpoint_,
                                                    [this](std::string_view text) { OnCopyData(text); });
  OpenWindowEndpoint();
}

// After an ordinary close these steps have already run in closeEvent, so each of them must bear a
// second call. They do the real work when the form is destroyed without having been closed.
TForm1::~TForm1() {
  // The workers end first; their last texts are still applied meanwhile.
  if (threads_) threads_->Stop();
  // A late text of a worker fails at once from here on.
  endpoint_notifier_.reset();
  // The notifier watches the endpoint's descriptor, so it has to be gone before that descriptor is
  // closed.
  endpoint_.close();
  TrayIcon1->hide();
}

// Widgets get a parent here or through the layouts and tabs, so Qt deletes them with the form and
// the members are plain pointers. The connections are made last, when every widget they name
// exists.
void TForm1::BuildLayout() {
  auto* central = new QWidget(this);
  auto* root = new QVBoxLayout(central);
  PageControl1 = new QTabWidget(central);
  root->addWidget(PageControl1, 1);

  // Page "Процесс архивации".
  auto* page1 = new QWidget;
  auto* p1 = new QVBoxLayout(page1);
  auto* top = new QHBoxLayout;
  auto* settings_box = new QGroupBox(u"Настройки"_qs, page1);
  auto* sg = new QGridLayout(settings_box);
  Label1 = NewLabel(u"Период:"_qs, settings_box);
  Label2 = NewLabel(u"Время:"_qs, settings_box);
  Label3 = NewLabel(u"День недели:"_qs, settings_box);
  Label4 = NewLabel(u"Число:"_qs, settings_box);
  Label5 = NewLabel(u"Месяц:"_qs, settings_box);
  Label6 = NewLabel(u"Ошибочные:"_qs, settings_box);
  Label37 = NewLabel(QString(), settings_box);
  Label38 = NewLabel(QString(), settings_box);
  Label8 = NewLabel(QString(), settings_box);
  Label7 = NewLabel(u"Путь: "_qs, settings_box);
  Label7->setWordWrap(true);
  sg->addWidget(Label1, 0, 0);
  sg->addWidget(Label2, 1, 0);
  sg->addWidget(Label3, 2, 0);
  sg->addWidget(Label4, 3, 0);
  sg->addWidget(Label5, 4, 0);
  sg->addWidget(Label6, 0, 1);
  sg->addWidget(Label37, 1, 1);
  sg->addWidget(Label38, 2, 1);
  sg->addWidget(Label8, 3, 1);
  sg->addWidget(Label7, 5, 0, 1, 2);
  top->addWidget(settings_box, 1);

  auto* run_box = new QGroupBox(u"Архивация"_qs, page1);
  auto* rf = new QFormLayout(run_box);
  Label25 = NewLabel(u"Ожидается"_qs, run_box);
  Label33 = NewLabel(u"0"_qs, run_box);
  Label27 = NewLabel(u"0"_qs, run_box);
  Label30 = NewLabel(u"0"_qs, run_box);
  Label36 = NewLabel(u"0"_qs, run_box);
  rf->addRow(u"Время запуска:"_qs, Label25);
  rf->addRow(u"Всего сообщений к архивации:"_qs, Label33);
  rf->addRow(u"Заархивировано сообщений:"_qs, Label27);
  rf->addRow(u"Ошибок:"_qs, Label30);
  rf->addRow(u"Пропущено"_qs, Label36);
  Label28 = NewLabel(u"Обработано:"_qs, run_box);
  rf->addRow(Label28);
  ProgressBar1 = new QProgressBar(run_box);
  ProgressBar1->setRange(0, 0);
  ProgressBar1->setValue(0);
  // A range of 0 to 0 makes Qt show a busy indicator; the maximum of 100 turns it into an ordinary
  // bar until a received text sets another maximum.
  ProgressBar1->setMaximum(100);
  ProgressBar1->setTextVisible(false);
  rf->addRow(ProgressBar1);
  Label31 = NewLabel(u"0/0"_qs, run_box);
  rf->addRow(Label31);
  top->addWidget(run_box, 1);
  p1->addLayout(top);
  RichEdit1 = new QTextEdit(page1);
  RichEdit1->setReadOnly(true);
  RichEdit1->setLineWrapMode(QTextEdit::WidgetWidth);
  p1->addWidget(RichEdit1, 1);
  PageControl1->addTab(page1, u"Процесс архивации"_qs);

  // Page "Список архивов".
  auto* page2 = new QWidget;
  auto* p2 = new QVBoxLayout(page2);
  auto* lists = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addWidget(NewLabel(u"Все архивы"_qs, page2));
  ListView1 = NewList(page2);
  left->addWidget(ListView1);
  lists->addLayout(left, 1);
  auto* actions = new QGroupBox(u"Действия с архивом"_qs, page2);
  auto* av = new QVBoxLayout(actions);
  auto* note = NewLabel(u"Количество одновременно подключенных архивов - не более 5 "_qs, actions);
  note->setWordWrap(true);
  av->addWidget(note);
  Button2 = new QPushButton(u"Подключить архив ->"_qs, actions);
  Button3 = new QPushButton(u"<- Отключить архив"_qs, actions);
  Button4 = new QPushButton(u"Загрузить файл архива"_qs, actions);
  Button4->setToolTip(u"Данная функция позволяет загрузить старые файлы архивов из произвольного местоположения."_qs);
  Button7 = new QPushButton(u"Убрать из списка"_qs, actions);
  // Nothing is selected yet. ListView1SelectItem enables it for an archive that is not attached.
  Button7->setEnabled(false);
  for (QPushButton* b : {Button2, Button3, Button4, Button7}) av->addWidget(b);
  av->addStretch(1);
  lists->addWidget(actions);
  auto* right = new QVBoxLayout;
  right->addWidget(NewLabel(u"Подключенные архивы"_qs, page2));
  ListView2 = NewList(page2);
  right->addWidget(ListView2);
  lists->addLayout(right, 1);
  p2->addLayout(lists, 1);
  auto* info = new QGroupBox(u"Информация об архиве"_qs, page2);
  auto* inf = new QFormLayout(info);
  InfoName = new ElidedLabel(kChooseArchive, info);
  InfoFile = new ElidedLabel(kChooseArchive, info);
  InfoStart = NewLabel(kChooseArchive, info);
  InfoEnd = NewLabel(kChooseArchive, info);
  InfoSize = NewLabel(kChooseArchive, info);
  InfoCount = NewLabel(kChooseArchive, info);
  InfoConnected = NewLabel(kChooseArchive, info);
  inf->addRow(u"Название архива"_qs, InfoName);
  inf->addRow(u"Имя файла"_qs, InfoFile);
  inf->addRow(u"Начало архивации"_qs, InfoStart);
  inf->addRow(u"Завершение архивации"_qs, InfoEnd);
  inf->addRow(u"Размер архива"_qs, InfoSize);
  inf->addRow(u"Количество сообщений"_qs, InfoCount);
  inf->addRow(u"Подключен"_qs, InfoConnected);
  p2->addWidget(info);
  PageControl1->addTab(page2, u"Список архивов"_qs);

  // Bottom.
  auto* bottom = new QHBoxLayout;
  Label10 = NewLabel(u"До следующей архивации осталось :"_qs, central);
  bottom->addWidget(Label10, 1);
  BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), u"  Создать архив"_qs, central);
  BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogDetailedView), u"    Настройки"_qs, central);
  Button6 = new QPushButton(u"Очистить экран"_qs, central);
  bottom->addWidget(BitBtn1);
  bottom->addWidget(BitBtn2);
  bottom->addWidget(Button6);
  root->addLayout(bottom);
  setCentralWidget(central);
  resize(760, 560);

  // The tray.
  PopupMenu1 = new QMenu(this);
  N4 = PopupMenu1->addAction(u"Открыть"_qs);
  PopupMenu1->addSeparator();
  N10 = PopupMenu1->addAction(u"Выход"_qs);
  TrayIcon1 = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_DriveHDIcon), this);
  TrayIcon1->setToolTip(ToQ(common::kArchiverWindowTitle));
  TrayIcon1->setContextMenu(PopupMenu1);
  TrayIcon1->show();

  connect(N4, &QAction::triggered, this, [this] { N4Click(); });
  connect(N10, &QAction::triggered, this, [this] { N10Click(); });
  connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { PopupMenu1Popup(); });
  connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Only a plain click restores the window; the context click is left to the menu.
    if (reason == QSystemTrayIcon::Trigger) TrayIcon1Click();
  });
  connect(ListView1, &QTreeWidget::itemSelectionChanged, this, [this] { ListView1SelectItem(ListView1); });
  connect(ListView2, &QTreeWidget::itemSelectionChanged, this, [this] { ListView1SelectItem(ListView2); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
  connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
}

// Replies 1 to a restore request and 0 to everything else, since OnCopyData returns 0 on every
// path. Once ended_ is set, requests are answered 0 without touching the window.
void TForm1::OpenWindowEndpoint() {
  const bool open = endpoint_.open(common::kArchiverWindowTitle, [this](uint32_t data, std::string_view bytes) {
    if (ended_) return 0u;
    if (data == common::kRestoreWindowData) {
      Restore();
      return 1u;
    }
    return OnCopyData(bytes);
  });
  // A failed open is only logged: the form goes on without a notifier and cannot be reached
  // through the endpoint.
  if (!open) {
    ArchLogMessage('E', "ERROR window endpoint \"%s\" not opened", common::kArchiverWindowTitle);
    return;
  }
  // Qt's event loop reports when the descriptor is readable, so requests are served on the thread
  // that owns the widgets and no reader thread is needed.
  endpoint_notifier_ = std::make_unique<QSocketNotifier>(endpoint_.fd(), QSocketNotifier::Read);
  connect(endpoint_notifier_.get(), &QSocketNotifier::activated, this, [this] { endpoint_.serve_pending(); });
}

// To be called once the form is constructed. The log folder is set first, because the lines below
// already write to the log. The pumps between the steps let the window repaint while settings and
// lists are loaded.
void TForm1::FormCreate() {
  ArchLogSetFolder(program_folder_);
  const std::string program =
      platform::program_folder(program_folder_) + platform::program_name(platform::self_executable().filename());
  LogMemoryReport(program.c_str());
  WriteLog(ui_window_.get(), kColorBlack, 1, "Запуск приложения.");
  ArchLogMessage('I', "Запуск приложения.");
  ArchLogMessage('I', "Computer identifier : %s", settings_->Snapshot().CompUID.c_str());
  platform::pump();
  RefreshSettings();
  platform::pump();
  RefreshArchList();
  platform::pump();
  // The workers start last, when settings and lists are already shown. The check keeps a second
  // call from creating a second set, and threadOptions must be filled in before this point.
  if (!threads_) {
    threads_ = std::make_unique<TArchThreads>(*settings_, ui_window_.get(), threadOptions);
    threads_->Start();
  }
}

// Runs for every showing, so the reminder about attached archives can also appear when the window
// comes back from the tray.
void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  FormActivate();
}

void TForm1::FormActivate() {
  // Counts the rows of the list, not the stored archives, so it reflects the last RefreshArchList.
  // One attached archive gives no reminder; two or more do.
  const int attached = ListView2->topLevelItemCount();
  if (attached >= 2)
    ArchPrompter().Message("Рекомендуется отключить неиспользуемые архивы. Подключено архивов:" +
                               std::to_string(attached),
                           common::kArchiverWindowTitle);
}

// ---- the receiver ----

uint32_t TForm1::OnCopyData(std::string_view received) {
  try {
    const ArchTextActions a = ParseArchText(received);
    if (a.refresh_settings) RefreshSettings();
    // The maximum goes before the position, because QProgressBar ignores a value outside its
    // range: with a maximum of 100, a text that brings maximum 200 and position 150 would
    // otherwise leave the bar where it was.
    if (a.progress_max) {
      ProgressBar1->setMaximum(*a.progress_max);
      platform::pump();
    }
    if (a.progress_pos) {
      ProgressBar1->setValue(*a.progress_pos);
      platform::pump();
    }
    if (a.gui_state) {
      ApplyGuiState(*a.gui_state);
      platform::pump();
    }
    if (a.label && IsLabelPosition(a.label->position)) {
      if (QLabel* label = LabelAt(a.label->position)) label->setText(ToQ(a.label->text));
    }
    if (a.message) {
      // Has its own handler, so a message that cannot be shown does not cancel the actions after
      // it.
      try {
        ApplyMessage(a.message->color, a.message->style, a.message->text);
      } catch (...) {
        ArchLogMessage('E', "ERROR #300 WriteLog main");
      }
      platform::pump();
    }
    if (a.awake) Restore();
    // The three answers below all reload the lists, because the attached state shown in them may
    // have changed.
    if (a.arch_refresh_ok) {
      RefreshArchList();
      WriteLog(ui_window_.get(), kColorGreen, 1, "Окно архиватора можно закрыть.");
      platform::pump();
    }
    if (a.arch_load_ok) {
      ArchLogMessage('I', "Pelmora: Архив подключен.");
      WriteLog(ui_window_.get(), kColorGreen, 1, "Pelmora: Архив подключен.");
      RefreshArchList();
      WriteLog(ui_window_.get(), kColorGreen, 1, "Окно архиватора можно закрыть.");
      platform::pump();
    }
    if (a.arch_delete_ok) {
      ArchLogMessage('I', "Pelmora: Архив отключен.");
      WriteLog(ui_window_.get(), kColorGreen, 1, "Pelmora: Архив отключен.");
      RefreshArchList();
      platform::pump();
    }
    // A state question is answered with a message of its own to the client window, not through the
    // return value. Without that window there is nobody to answer, and only a log line is written.
    if (a.state) {
      if (platform::find_window(common::kClientWindowTitle)) {
        ArchLogMessage('I', "[%08X] SendMessage(%s)", WindowHandle(), common::kStateActive);
        SendToClient(common::kStateActive, ui_window_.get());
      } else {
        ArchLogMessage('I', "Pelmora process not found");
      }
    }
  } catch (...) {
    ArchLogMessage('E', "ERROR 300 OnCopyData");
  }
  return 0;
}

void TForm1::ApplyMessage(int color, int style, const std::string& text) {
  QTextDocument* doc = RichEdit1->document();
  // An empty document still has one block, so it is counted as 0 lines here.
  const int lines = doc->isEmpty() ? 0 : doc->blockCount();
  if (lines > kLogViewMaxLines) {
    QTextCursor cut(doc);
    cut.movePosition(QTextCursor::Start);
    // Selects whole lines from the top, so that kLogViewKeptLines remain before the new one is
    // added. Cutting down to a lower count than the limit means that not every later message has
    // to cut again.
    cut.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, lines - kLogViewKeptLines);
    cut.removeSelectedText();
  }
  QTextCursor cursor(doc);
  cursor.movePosition(QTextCursor::End);
  // Read before the new block is inserted, so it carries the format at the end of the text. A
  // style other than 0 or 1 therefore keeps the weight of the line before.
  QTextCharFormat format = cursor.charFormat();
  // The first message uses the block an empty document already has; a new block would leave a
  // blank line above it.
  if (!doc->isEmpty()) cursor.insertBlock();
  format.setForeground(WindowsColor(color));
  if (style == 0) format.setFontWeight(QFont::Normal);
  else if (style == 1) format.setFontWeight(QFont::Bold);
  cursor.insertText(ToQ(text), format);
  cursor.movePosition(QTextCursor::End);
  // Moves the view's own cursor to the end, which makes the log follow the newest line and drops a
  // selection the user had made.
  RichEdit1->setTextCursor(cursor);
  RichEdit1->ensureCursorVisible();
}

// Any value but 0 unlocks. Button2 and Button3 are locked with the rest but not unlocked with it,
// because they depend on the selected row; ListView1SelectItem enables them again.
void TForm1::ApplyGuiState(int state) {
  const bool on = state != 0;
  for (QWidget* w : std::initializer_list<QWidget*>{BitBtn1, BitBtn2, Button4, ListView1, ListView2})
    w->setEnabled(on);
  if (!on) {
    Button2->setEnabled(false);
    Button3->setEnabled(false);
  }
}

// The position in a text is the number in the label's name, so 27 reaches Label27. A number
// without a case gives null, which the caller must check.
QLabel* TForm1::LabelAt(int position) {
  switch (position) {
    case 10: return Label10;
    case 25: return Label25;
    case 27: return Label27;
    case 28: return Label28;
    case 30: return Label30;
    case 31: return Label31;
    case 33: return Label33;
    case 36: return Label36;
    default: return nullptr;
  }
}

// showNormal() also brings back a hidden or minimized window; raising and activating then ask for
// it to come to the front.
void TForm1::Restore() {
  showNormal();
  raise();
  activateWindow();
}

// ---- the settings summary ----

void TForm1::RefreshSettings() {
  // Works on one snapshot, so all labels describe the same state of the settings even if they
  // change meanwhile.
  try {
    const ArchSettings s = settings_->Snapshot();
    // Back to the bare captions first: only the fields that belong to the chosen period are filled
    // below, and a weekday must not remain after a change from weekly to monthly.
    Label2->setText(u"Время:"_qs);
    Label3->setText(u"День недели:"_qs);
    Label4->setText(u"Число:"_qs);
    Label5->setText(u"Месяц:"_qs);
    Label6->setText(u"Ошибочные:"_qs);
    static const QString kPeriods[] = {u"Раз в сутки"_qs, u"Раз в неделю"_qs, u"Раз в месяц"_qs, u"Раз в год"_qs};
    static const QString kDays[] = {u"Пн."_qs, u"Вт."_qs, u"Ср."_qs, u"Чт."_qs, u"Пт."_qs, u"Сб."_qs, u"Вс."_qs};
    static const QString kMonths[] = {u"Январь"_qs,   u"Февраль"_qs, u"Март"_qs,    u"Апрель"_qs,
                                      u"Май"_qs,      u"Июнь"_qs,    u"Июль"_qs,    u"Август"_qs,
                                      u"Сентябрь"_qs, u"Октябрь"_qs, u"Ноябрь"_qs, u"Декабрь"_qs};
    // The stored value is the index into the table, 0 to 3. Outside that range the label keeps its
    // previous text.
    if (s.AutoArchPeriod >= 0 && s.AutoArchPeriod <= 3) Label1->setText(u"Период: "_qs + kPeriods[s.AutoArchPeriod]);
    // The day is stored from zero, so 14 is shown as 15. The addition is done in 64 bits, so even
    // the largest int cannot overflow.
    const QString day = u"Число: "_qs + QString::number(static_cast<int64_t>(s.AutoArchDay) + 1);
    switch (s.AutoArchPeriod) {
      case kWeekly:
        // Weekdays count from Monday as 0, so 6 is Sunday; another value leaves the caption
        // without a day instead of reading past the table.
        Label3->setText(u"День недели: "_qs + (s.AutoArchWeek >= 0 && s.AutoArchWeek <= 6 ? kDays[s.AutoArchWeek] : QString()));
        break;
      case kMonthly:
        Label4->setText(day);
        break;
      case kYearly:
        Label4->setText(day);
        // Months count from 0 as well: 11 is December, and 12 gives an empty name.
        Label5->setText(u"Месяц: "_qs + (s.AutoArchMonth >= 0 && s.AutoArchMonth <= 11 ? kMonths[s.AutoArchMonth] : QString()));
        break;
      default:
        break;
    }
    Label2->setText(u"Время: "_qs + ToQ(s.AutoArchTime));
    Label6->setText(s.ArchErr ? u"Ошибочные архивировать"_qs : u"Ошибочные не архивировать"_qs);
    Label37->setText(s.ArchUnread ? u"Непрочитанные архивировать"_qs : u"Непрочитанные не архивировать"_qs);
    Label38->setText(s.Sync ? u"Синхронизировать:Да"_qs : u"Синхронизировать:Нет"_qs);
    Label8->setText(s.AutoArch ? u"Автоматическая архивация включена"_qs : u"Автоматическая архивация отключена"_qs);
    Label7->setText(u"Путь: "_qs + ToQ(s.AutoArchPath));
  } catch (...) {
    ArchLogMessage('E', "ERROR #300 RefreshSettings");
  }
}

// ---- the archive lists ----

void TForm1::FillList(QTreeWidget* list, const std::vector<TArchItem>& items) {
  for (const TArchItem& item : items) {
    auto* row = new QTreeWidgetItem(list);
    // An archive without a name, such as one just loaded from a file, is listed under its path.
    row->setText(0, ToQ(item.name.empty() ? item.path : item.name));
    // Attached archives are drawn bold, all in black.
    QFont font = list->font();
    font.setBold(item.connected);
    row->setFont(0, font);
    row->setForeground(0, Qt::black);
  }
}

// Replaces both vectors, so pointers from Selected() are invalid afterwards. The selection is lost
// too, and the buttons that need one are switched off until a row is chosen again.
void TForm1::RefreshArchList() {
  ListView1->clear();
  ListView2->clear();
  all_.clear();
  attached_.clear();
  ArchLists lists = LoadArchLists(program_folder_, ui_window_.get());
  // The vectors are in place before the rows appear, so a selection finds its item as soon as it
  // can be made.
  all_ = std::move(lists.all);
  attached_ = std::move(lists.attached);
  {
    const QSignalBlocker b1(ListView1), b2(ListView2);
    FillList(ListView1, all_);
    FillList(ListView2, attached_);
  }
  platform::pump();
  Button3->setEnabled(false);
  Button2->setEnabled(false);
  // The selection went with the old items: nothing is left to remove.
  Button7->setEnabled(false);
  ListView1->viewport()->update();
}

void TForm1::ClearDetails(const QString& text) {
  for (QLabel* l : {InfoName, InfoFile, InfoStart, InfoEnd, InfoSize, InfoCount, InfoConnected}) l->setText(text);
}

// Serves both lists: the argument tells which vector the row index belongs to. It first sets the
// buttons from the list and the number of attached archives, then lets the item's own state
// override them.
void TForm1::ListView1SelectItem(QTreeWidget* list) {
  try {
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty()) {
      ClearDetails(QString());
      return;
    }
    const int index = list->indexOfTopLevelItem(selected.front());
    const std::vector<TArchItem>& items = list == ListView1 ? all_ : attached_;
    // Guards the lookup in case rows and vector differ in length; the details then stay as they
    // were.
    if (index < 0 || static_cast<size_t>(index) >= items.size()) return;
    if (list == ListView2) {
      Button3->setEnabled(ListView2->topLevelItemCount() > 0);
    } else {
      // Connecting is offered only below the limit: with kMaxConnectedArchives rows attached, the
      // button stays off for every archive.
      Button2->setEnabled(ListView1->topLevelItemCount() > 0 &&
                          ListView2->topLevelItemCount() < kMaxConnectedArchives);
    }
    const TArchItem& item = items[static_cast<size_t>(index)];
    if (item.connected) {
      InfoConnected->setText(u"Да"_qs);
      // Overrides the choice made above: an attached archive can be neither connected again nor
      // removed from the list.
      Button2->setEnabled(false);
      Button7->setEnabled(false);
    } else {
      InfoConnected->setText(u"Нет"_qs);
      Button7->setEnabled(true);
    }
    InfoName->setText(ToQ(item.name.empty() ? std::string(kUndefinedText) : item.name));
    InfoFile->setText(ToQ(item.path));
    // Taken before the missing-file case below replaces the file text, so the tooltip still shows
    // the recorded path of a container that was not found.
    InfoName->setToolTip(InfoName->text());
    InfoFile->setToolTip(InfoFile->text());
    InfoStart->setText(ToQ(item.start));
    InfoEnd->setText(ToQ(item.end));
    if (item.present) {
      char size[64];
      // Bytes divided by 1024 * 1024, with two decimals: 2621440 bytes give 2.50.
      std::snprintf(size, sizeof size, "%.2f Мб.", static_cast<double>(item.size) / 1048576.0);
      InfoSize->setText(ToQ(size));
    } else {
      InfoSize->setText(u"Невозможно определить"_qs);
      InfoFile->setText(u"Невозможно определить"_qs);
    }
    // A negative count stands for unknown; 0 is a real count and is shown as a number.
    InfoCount->setText(item.count < 0 ? ToQ(kUndefinedText) : QString::number(item.count));
  } catch (...) {
    ArchLogMessage('E', "ERROR #300 ListView1SelectItem");
  }
}

// ---- buttons, tray and close ----

void TForm1::BitBtn2Click() { ShowProps(); }

// The dialog is modal and works on settings_ directly. The summary is read again however it was
// closed, so the result of exec() is not needed.
void TForm1::ShowProps() {
  try {
    Tfrm_arch dialog(*settings_, this);
    dialog.exec();
    RefreshSettings();
  } catch (...) {
    ArchLogMessage('E', "ERROR #300 ShowProps");
  }
}

void TForm1::Button6Click() { RichEdit1->clear(); }

// Closing is refused while automatic archiving is on, since the program must stay alive for the
// next run, and also while a run is active. closeEvent and the tray menu share this rule.
bool TForm1::MayEnd() const { return !settings_->Snapshot().AutoArch && !RunActive(); }

void TForm1::BitBtn1Click() {
  try {
    WriteLog(ui_window_.get(), kColorGreen, 1, "Ручное создание архива");
    ArchLogMessage('I', "Ручное создание архива");
    // Holds the suggested name first and the user's answer afterwards, because the box edits it in
    // place.
    QString name = threads_ ? ToQ(threads_->ManualArchName()) : QString();
    // askArchName, when set, takes the place of the input box and must follow the same convention:
    // change the name, return true to confirm.
    const bool confirmed =
        askArchName ? askArchName(name) : ShowArchInputBox(u"Новый архив"_qs, u"Имя архива"_qs, name);
    // Without workers the box can still be shown, but there is nobody to hand the name to.
    if (!threads_) return;
    if (confirmed) {
      const std::string text = FromQ(name);
      PageControl1->setCurrentIndex(0);
      WriteLog(ui_window_.get(), kColorGreen, 1, "Будет создан архив с именем: %s", text.c_str());
      ArchLogMessage('I', "Будет создан архив с именем: %s", text.c_str());
      platform::pump();
      // The flag is set only now: set before the box, a countdown ending
      // meanwhile would start a run the user may still cancel.
      threads_->SetManualArchName(text);
      // Raised after the name is stored, so the flag is not up while an earlier name is still in
      // place.
      threads_->SetArchFlag(true);
      threads_->RequestParamStop();
    } else {
      WriteLog(ui_window_.get(), kColorBlack, 0, "Отмена.");
      ArchLogMessage('I', "Отмена.");
      // Clears the stored name, so the one from an earlier confirmed request is not kept after a
      // cancel.
      threads_->SetManualArchName("");
    }
  } catch (...) {
    ArchLogMessage('E', "ERROR #300 BitBtn1Click");
  }
}

// ---- connecting and disconnecting ----

namespace {

void ShowBox(std::string_view text) { ArchPrompter().Message(std::string(text), common::kArchiverWindowTitle); }

}  // namespace

// The pointer goes straight into all_ or attached_ and is valid only until the next
// RefreshArchList. Callers must copy what they need before they pump events or call anything that
// may reload the lists. Null means no selection or a row without an item.
const TArchItem* TForm1::Selected(QTreeWidget* list) const {
  const QList<QTreeWidgetItem*> selected = list->selectedItems();
  if (selected.isEmpty()) return nullptr;
  const int index = list->indexOfTopLevelItem(selected.front());
  const std::vector<TArchItem>& items = list == ListView1 ? all_ : attached_;
  if (index < 0 || static_cast<size_t>(index) >= items.size()) return nullptr;
  return &items[static_cast<size_t>(index)];
}

// Switches to the log page so that the progress can be followed, and returns to the lists at the
// end, whether the archive was found or not. Only an empty selection leaves early, with nothing
// reloaded.
void TForm1::Button2Click() {
  try {
    const TArchItem* selected = Selected(ListView1);
    if (!selected) {
      ShowBox("Ничего не выбрано.");
      return;
    }
    // A copy, because the pump below can deliver a text that reloads the lists and frees the item
    // behind the pointer.
    const TArchItem item = *selected;
    PageControl1->setCurrentIndex(0);
    platform::pump();
    // The recorded path is resolved against the program folder before the disk is asked; item.path
    // itself stays as recorded for the log lines and ConnectArch.
    if (std::filesystem::is_regular_file(ResolveProgramPath(program_folder_, item.path))) {
      ConnectArch(program_folder_, item, ui_window_.get(), ShowBox);
    } else {
      WriteLog(ui_window_.get(), kColorRed, 1, "ERROR : Архив не найден в указанном месте: %s", item.path.c_str());
      ArchLogMessage('E', "Архив не найден в указанном месте: %s", item.path.c_str());
    }
  } catch (...) {
    WriteLog(ui_window_.get(), kColorRed, 1, "ERROR : Ошибка загрузки архива");
    ArchLogMessage('E', "ERROR : Ошибка загрузки архива");
  }
  RefreshArchList();
  PageControl1->setCurrentIndex(1);
}

// Connects a file that is not in the list yet. A cancelled dialog, or a choice that is not a
// regular file, changes nothing but still reloads the lists. After a connection the log page stays
// in front.
void TForm1::Button4Click() {
  try {
    QString chosen;
    // askArchFile, when set, replaces the dialog. Otherwise the lambda is called on the spot,
    // fills chosen and returns false on cancel.
    const bool ok = askArchFile ? askArchFile(chosen) : [&] {
      QFileDialog dialog(this);
      dialog.setDefaultSuffix(u"dat"_qs);
      dialog.setNameFilter(u"Файлы архива (*.dat)"_qs);
      dialog.setFileMode(QFileDialog::ExistingFile);
      if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
      chosen = dialog.selectedFiles().front();
      return true;
    }();
    const std::filesystem::path disk(chosen.toStdString());
    if (ok && !chosen.isEmpty() && std::filesystem::is_regular_file(disk)) {
      PageControl1->setCurrentIndex(0);
      platform::pump();
      TArchItem item;
      // The new item gets only a section and a path. Its name stays unset, and the path is
      // converted from the disk form to the program's own form.
      item.section = NextArchSection(program_folder_);
      item.path = platform::program_name(disk);
      ConnectArch(program_folder_, item, ui_window_.get(), ShowBox);
    }
  } catch (...) {
    ArchLogMessage('E', "ERROR #300 Load external arch");
  }
  RefreshArchList();
}

void TForm1::Button3Click() {
  const TArchItem* selected = Selected(ListView2);
  try {
    if (!selected) {
      ShowBox("Ничего не выбрано.");
    } else {
      // Copied for the same reason as in Button2Click: DisconnectArch gets ui_window_, and a text
      // handled meanwhile can replace attached_.
      const std::string name = selected->name;
      PageControl1->setCurrentIndex(0);
      DisconnectArch(program_folder_, name, ui_window_.get());
    }
  } catch (...) {
    ArchLogMessage('E', "ERROR #300 Button3Click");
  }
  // Shows the state right after the request; OnCopyData reloads once more when the client reports
  // the archive as disconnected.
  RefreshArchList();
  PageControl1->setCurrentIndex(1);
}

void TForm1::Button7Click() {
  const TArchItem* selected = Selected(ListView1);
  // Checked again although the button is off for attached archives, so removal does not depend on
  // the button state being current.
  if (!selected || selected->connected) return;
  try {
    // A false result and an exception are both only logged, and the reload below then shows what
    // is really stored.
    if (!RemoveArchSection(program_folder_, selected->section)) ArchLogMessage('E', "Remove arch 300");
  } catch (const std::exception& e) {
    ArchLogMessage('E', "ERROR : Remove arch %s", e.what());
  } catch (...) {
    ArchLogMessage('E', "Remove arch 300");
  }
  ListView1->clearSelection();
  Button7->setEnabled(false);
  RefreshArchList();
}

// Either hides the window or ends the program, as MayEnd decides. A refused close leaves workers
// and endpoint running, so the window can still be restored from outside.
void TForm1::closeEvent(QCloseEvent* event) {
  if (!MayEnd()) {
    event->ignore();
    // Without a tray the window stays reachable on the task bar.
    if (QSystemTrayIcon::isSystemTrayAvailable()) hide();
    else showMinimized();
    return;
  }
  event->accept();
  // A second close of an ended form is accepted but must not repeat the shutdown or call onEnd
  // again.
  if (ended_) return;
  // Set before the workers are stopped: from here on the endpoint handler answers 0 and leaves the
  // widgets alone, even if Stop() lets a request through.
  ended_ = true;
  if (threads_) threads_->Stop();
  endpoint_notifier_.reset();
  endpoint_.close();
  TrayIcon1->hide();
  if (onEnd) onEnd();
}

// Evaluated at each opening of the menu, since the settings and the run state change while the
// icon is shown.
void TForm1::PopupMenu1Popup() { N10->setEnabled(MayEnd()); }

void TForm1::TrayIcon1Click() {
  show();
  Restore();
}

void TForm1::N4Click() { show(); }

// Goes through closeEvent, so MayEnd is asked again if a run has begun since the menu opened.
void TForm1::N10Click() { close(); }

}  // namespace archiver
