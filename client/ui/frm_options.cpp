/*
 * Builds the settings dialog in code, fills it from PReg and the account file, and passes the
 * user's choices to TSettingsApply. Values() takes a snapshot of the fields, Apply may change that
 * snapshot, and SetValues() writes it back to the widgets. Handlers listen to signals that only
 * user actions raise, so code that sets a widget must call the matching handler itself. The
 * constructor finishes by loading the saved account and applying it in StartUp mode, before the
 * dialog is shown. The Cancel button, the window's close box and Escape all go through FormClose,
 * which refuses while no account is set up.
 */
#include "ui/frm_options.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "common/archiver_link.h"
#include "exchange/main_state.h"
#include "foundation/hversion.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "gateway/cert_state.h"
#include "gateway/csp_binding.h"
#include "platform/window_messages.h"
#include "ui/frm_main.h"
#include "ui/qt_text.h"
#include "ui/up_down.h"

namespace {

// The main window as the apply sees it.
class TMainApplyWindow : public ISettingsApplyWindow {
 public:
  // Holds two references and owns neither window, so it must not outlive them. The dialog owns
  // this object through window_.
  TMainApplyWindow(Tfrm_main& main, Tfrm_options& form) : m_(main), f_(form) {}
  bool ArchTimerEnabled() const override { return m_.Timer_arch->isActive(); }
  void SetArchTimerEnabled(bool on) override {
    if (on)
      m_.Timer_arch->start();
    else
      m_.Timer_arch->stop();
  }
  void ClearErrLabel1() override { m_.errLabel1->clear(); }
  // Goes through the dialog's hook at the moment of the call, so replacing showMessage also
  // redirects the messages raised during an apply.
  void ShowMessage(const std::string& text) override { f_.showMessage(text); }
  void SetExchangeInterval(bool send, int ms) override { Timer(send)->setInterval(ms); }
  int ExchangeInterval(bool send) const override { return Timer(send)->interval(); }
  void SetCountdown(bool send, int seconds) override { (send ? m_.SendCountdown : m_.RecvCountdown) = seconds; }
  // Keeps the toolbar button and the timer in step. start() on a timer that is already running
  // begins its interval again.
  void SetAutoExchange(bool send, bool on) override {
    (send ? m_.ToolButton7 : m_.ToolButton8)->setChecked(on);
    if (on) {
      Timer(send)->start();
    } else {
      Timer(send)->stop();
      // Panel 0 belongs to sending and panel 1 to receiving. Text is written only when switching
      // off; switching on leaves the panel as it was.
      m_.StatusBar1->SetText(send ? 0 : 1, send ? u"Рассылка : Выкл."_qs : u"Прием : Выкл."_qs);
    }
  }
  void EnableExchangeCommands(bool on) override {
    // The casts give the braced list a single element type, which the range-for needs because the
    // buttons may be of different classes.
    for (QWidget* w : {static_cast<QWidget*>(m_.ReceiveMessageButton), static_cast<QWidget*>(m_.SendMessageButton),
                       static_cast<QWidget*>(m_.tbPrepare), static_cast<QWidget*>(m_.tbForward),
                       static_cast<QWidget*>(m_.tbReply), static_cast<QWidget*>(m_.ToolButton7),
                       static_cast<QWidget*>(m_.ToolButton8)})
      w->setEnabled(on);
    m_.N11->menuAction()->setEnabled(on);
    m_.pmDataIn->setEnabled(on);
    m_.PopupMenu2->setEnabled(on);
  }
  void SetNote(const std::string& text) override { m_.lbNote->setText(ToQ(text)); }
  // Empties the folder with id 8 in both the data tree and the widget. The order matters: move the
  // selection away, delete the widget items, then free the nodes, and refresh the view last.
  void ResetBoardFolders() override {
    if (!m_.Tree) return;
    TVectorTreeStruct* board = m_.Tree->FindById(8);
    if (!board || board->children.empty()) return;
    TVectorTreeStruct* selected = m_.SelectedFolder();
    // Comparing pointers, not just ids, proves that the selected folder really lies below the
    // board. In that case the selection moves up to the board, because the selected node is about
    // to be freed.
    if (selected && selected != board && m_.Tree->FindByIdR(board, selected->id) == selected) {
      if (QTreeWidgetItem* item = m_.FolderTree()->ItemOf(board)) m_.FolderTree()->setCurrentItem(item);
    }
    // ItemOf finds a widget item by its node, so the items have to go while the nodes still exist.
    // Deleting a QTreeWidgetItem also takes it out of its tree.
    for (auto& child : board->children) delete m_.FolderTree()->ItemOf(child.get());
    board->children.clear();
    m_.TreeView1Change();
  }
  std::string ProgramVersion() const override {
    // On Linux this path leads to the running executable, so the version is read from the binary
    // itself. A failure to read it yields an empty string, not an exception.
    try {
      return HVersion("/proc/self/exe").FileVersion();
    } catch (const std::exception&) {
      return {};
    }
  }
  // Returns the process id narrowed to 32 bits, not a native window handle.
  uint32_t WindowHandle() const override { return static_cast<uint32_t>(QCoreApplication::applicationPid()); }

 private:
  QTimer* Timer(bool send) const { return send ? m_.Timer1 : m_.Timer2; }
  Tfrm_main& m_;
  Tfrm_options& f_;
};

// Runs the filter on the user's edits: the text put back, the caret at its
// end.
void Filtered(QLineEdit* edit, char kind, bool upper = false) {
  // textEdited is raised by typing but not by setText, so the correction below does not call this
  // handler again. The edit is also the connection's context, which ends the connection when the
  // edit is destroyed.
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, kind, upper](const QString& typed) {
    const QString source = upper ? typed.toUpper() : typed;
    const QString kept = ToQ(OptionsFilter(kind, FromQ(source)));
    // Text that passes unchanged is not written back, so the caret stays put while the user edits
    // in the middle. With `upper`, typing "abC" yields "ABC", which differs and is therefore
    // written back.
    if (kept != typed) {
      edit->setText(kept);
      edit->setCursorPosition(static_cast<int>(kept.size()));
    }
  });
}

// maxLength counts only for an editable combo, since a fixed one has no line edit; 0 sets no
// limit. NoInsert keeps Enter from adding the typed text to the list.
QComboBox* Combo(bool editable, int maxLength = 0) {
  auto* c = new QComboBox;
  c->setEditable(editable);
  if (editable) {
    c->setInsertPolicy(QComboBox::NoInsert);
    if (maxLength > 0) c->lineEdit()->setMaxLength(maxLength);
  }
  return c;
}

QLineEdit* Line(int maxLength) {
  auto* e = new QLineEdit;
  // Zero leaves Qt's own limit of 32767 characters in place.
  if (maxLength > 0) e->setMaxLength(maxLength);
  // Number fields show their four digits whole.
  if (maxLength > 0 && maxLength <= 5) e->setMinimumWidth(56);
  return e;
}

// Replaces the entries but keeps what the user sees. clear() empties the edit field and the first
// addItem would put its own text there, so an editable combo gets its earlier text back at the
// end.
void SetList(QComboBox* combo, const std::vector<std::string>& items) {
  const QString text = combo->currentText();
  combo->clear();
  for (const std::string& s : items) combo->addItem(ToQ(s));
  if (combo->isEditable()) combo->setEditText(text);
}

// The entry equal to the text (case matters) selected; none: unchanged.
void SelectExact(QComboBox* combo, const std::string& text) {
  const int i = combo->findText(ToQ(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (i >= 0) combo->setCurrentIndex(i);
}

}  // namespace

Tfrm_options::Tfrm_options(Tfrm_main& main, QWidget* parent) : QDialog(parent), main_(main) {
  setObjectName(u"frm_options"_qs);
  // These three hooks can be replaced after construction. Callers test archiverSend and
  // terminateApp before using them but call showMessage directly, so showMessage must never be
  // left empty.
  showMessage = [this](const std::string& text) { main_.ShowMessage(text); };
  terminateApp = [] { QCoreApplication::exit(0); };
  archiverSend = [](const std::string& command) {
    // With no archiver window open the command is dropped; it is neither queued nor logged.
    if (!platform::find_window(common::kArchiverWindowTitle)) return;
    LogMessage(false, 'I', 256, "SendMessage:%s", command.c_str());
    platform::send_copydata(common::kArchiverWindowTitle, 0, command, 5000);
  };
  // The adapter comes first because apply_ is constructed on a reference to it.
  window_ = std::make_unique<TMainApplyWindow>(main, *this);
  apply_ = std::make_unique<TSettingsApply>(main.Engine, *window_);
  // Looks up archiverSend on each call instead of copying it, so a hook set later is the one used.
  apply_->SendToArchiver = [this](const std::string& command) {
    if (archiverSend) archiverSend(command);
  };
  deferred_ = new QTimer(this);
  deferred_->setInterval(500);
  // Waits out a busy main window by checking every 500 ms. The timer stops before the rebuild,
  // which makes this a single attempt: a failure is logged and not repeated until another apply
  // starts the timer.
  connect(deferred_, &QTimer::timeout, this, [this] {
    if (main_.Busy) return;
    deferred_->stop();
    if (apply_->RebuildGateway())
      apply_->ComposeNote();
    else
      LogMessage(false, 'E', 256, "Загрузка параметров, ошибка [300]");
  });
  // Connect needs the widgets made by BuildLayout, and FormCreate both fills them and runs the
  // first apply, so the hooks, apply_ and deferred_ set above must exist by now.
  BuildLayout();
  Connect();
  FormCreate();
}

Tfrm_options::~Tfrm_options() = default;

// Creates the pages and widgets with their starting values. Widgets are made without a parent;
// adding them to a layout or tab hands them to Qt's parent tree, which deletes them with the
// dialog. PageHelpContext relies on the order in which the pages are added.
void Tfrm_options::BuildLayout() {
  setWindowTitle(u"Настройки"_qs);
  setFixedSize(475, 376);
  auto* outer = new QVBoxLayout(this);
  PageControl1 = new QTabWidget;
  outer->addWidget(PageControl1, 1);
  // Besides adding the tab, this points the caller's `g` at the new page's grid. Every
  // g->addWidget that follows lands on the page created last.
  auto page = [this](const QString& title, QGridLayout*& grid) {
    auto* w = new QWidget;
    grid = new QGridLayout(w);
    grid->setAlignment(Qt::AlignTop);
    PageControl1->addTab(w, title);
    return w;
  };
  auto label = [](const QString& text) {
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    return l;
  };
  QGridLayout* g = nullptr;

  // Пользователь
  TabSheetUser = page(u"Пользователь"_qs, g);
  ComboBox1 = Combo(true, 64);
  SpeedButton3 = new QToolButton;
  SpeedButton3->setText(u"+"_qs);
  SpeedButton3->setToolTip(u"Добавить учетную запись"_qs);
  SpeedButton4 = new QToolButton;
  SpeedButton4->setText(u"−"_qs);
  SpeedButton4->setToolTip(u"Удалить учетную запись"_qs);
  g->addWidget(label(u"Учетная запись"_qs), 0, 0);
  g->addWidget(ComboBox1, 0, 1);
  g->addWidget(SpeedButton3, 0, 2);
  g->addWidget(SpeedButton4, 0, 3);
  cbCont = Combo(false);
  g->addWidget(label(u"Имя профайла пользователя"_qs), 1, 0);
  g->addWidget(cbCont, 1, 1, 1, 3);
  g->addWidget(label(u"Имя пользователя в формате DN:"_qs), 2, 0, 1, 4);
  ComboBox2 = Combo(true, 2);
  ComboBox3 = Combo(true, 64);
  ComboBox4 = Combo(true, 64);
  g->addWidget(label(u"Страна:"_qs), 3, 0);
  g->addWidget(ComboBox2, 3, 1, 1, 3);
  g->addWidget(label(u"Организация:"_qs), 4, 0);
  g->addWidget(ComboBox3, 4, 1, 1, 3);
  g->addWidget(label(u"Имя:"_qs), 5, 0);
  g->addWidget(ComboBox4, 5, 1, 1, 3);
  Button3 = new QPushButton(u"Импорт настроек"_qs);
  g->addWidget(Button3, 6, 0);

  // Соединения
  TabSheetConn = page(u"Соединения"_qs, g);
  ComboBox6 = Combo(true, 5);
  g->addWidget(label(u"Порт сервера:"_qs), 0, 0);
  g->addWidget(ComboBox6, 0, 1);
  edSWait = Line(4);
  // The hint label beside the field is plain text and does not follow kServerWaitRange, so a
  // change to the limits has to be made in both places. The same goes for the other fields with a
  // range in brackets.
  UpDown4 = new TUpDown(edSWait, kServerWaitRange.min, kServerWaitRange.max);
  UpDown4->SetPosition(600);
  g->addWidget(label(u"Время ожидания сервера, сек.:"_qs), 1, 0);
  g->addWidget(edSWait, 1, 1);
  g->addWidget(UpDown4, 1, 2);
  g->addWidget(label(u"(60-3600)"_qs), 1, 3);
  edLWait = Line(3);
  UpDown5 = new TUpDown(edLWait, kClientWaitRange.min, kClientWaitRange.max);
  UpDown5->SetPosition(100);
  g->addWidget(label(u"Время ожидания клиента, сек.:"_qs), 2, 0);
  g->addWidget(edLWait, 2, 1);
  g->addWidget(UpDown5, 2, 2);
  g->addWidget(label(u"(10-600)"_qs), 2, 3);
  Edit3 = Line(64);
  g->addWidget(label(u"Доска объявлений для загрузки обновлений:"_qs), 3, 0, 1, 4);
  g->addWidget(Edit3, 4, 0, 1, 4);
  CheckBox4 = new QCheckBox(u"Проверять обновления при запуске"_qs);
  CheckBox8 = new QCheckBox(u"Читать заголовки в домашнем каталоге"_qs);
  g->addWidget(CheckBox4, 5, 0, 1, 4);
  g->addWidget(CheckBox8, 6, 0, 1, 4);

  // Хранилище сертификатов
  TabSheetStore = page(u"Хранилище сертификатов"_qs, g);
  cbSSAdress = Combo(true, 64);
  cbSSPort = Combo(true, 5);
  g->addWidget(label(u"Адрес сервера хранилища"_qs), 0, 0);
  g->addWidget(cbSSAdress, 0, 1, 1, 3);
  g->addWidget(label(u"Порт сервера хранилища"_qs), 1, 0);
  g->addWidget(cbSSPort, 1, 1, 1, 3);
  edSSTime = Line(4);
  UpDown3 = new TUpDown(edSSTime, kStoreCacheRange.min, kStoreCacheRange.max);
  UpDown3->SetPosition(1800);
  g->addWidget(label(u"Время хранения сертификатов в кэш, сек.:"_qs), 2, 0);
  g->addWidget(edSSTime, 2, 1);
  g->addWidget(UpDown3, 2, 2);
  g->addWidget(label(u"(0-3600)"_qs), 2, 3);
  edUCTime = Line(4);
  UpDown6 = new TUpDown(edUCTime, kCaWaitRange.min, kCaWaitRange.max);
  UpDown6->SetPosition(60);
  g->addWidget(label(u"Время ожидания сервера удостоверяющего центра:"_qs), 3, 0);
  g->addWidget(edUCTime, 3, 1);
  g->addWidget(UpDown6, 3, 2);
  g->addWidget(label(u"(60-3600)"_qs), 3, 3);
  cbCRL = Combo(true, 64);
  g->addWidget(label(u"Имя СОС в формате DN:"_qs), 4, 0);
  g->addWidget(cbCRL, 4, 1, 1, 3);
  cbNC = Combo(true);
  lbNC = label(u"DN Имя узла для обработки запроса на новый сертификат :"_qs);
  // The hidden widgets still take part in Values() and SetValues(), so their settings pass through
  // an apply even though the user cannot see them. An explicit setVisible(false) also keeps them
  // hidden when the page itself is shown.
  cbNC->setVisible(false);
  lbNC->setVisible(false);
  g->addWidget(lbNC, 5, 0);
  g->addWidget(cbNC, 5, 1, 1, 3);
  CheckBox5 = new QCheckBox(u"Проверять сертификаты пользователя"_qs);
  CheckBox6 = new QCheckBox(u"Вкладывать сертификаты в сообщение"_qs);
  CheckBox5->setVisible(false);
  CheckBox6->setVisible(false);
  g->addWidget(CheckBox5, 6, 0, 1, 4);
  g->addWidget(CheckBox6, 7, 0, 1, 4);
  CheckBox9 = new QCheckBox(u"Автоматически отправлять запрос на новый сертификат"_qs);
  g->addWidget(CheckBox9, 8, 0, 1, 4);
  ComboBox5 = Combo(false);
  for (const char16_t* d : {u"5", u"10", u"15", u"20", u"25", u"30"}) ComboBox5->addItem(QString::fromUtf16(d));
  auto* days = new QHBoxLayout;
  days->addWidget(label(u"за"_qs));
  days->addWidget(ComboBox5);
  days->addWidget(label(u"дней до окончания срока действия"_qs));
  days->addStretch();
  g->addLayout(days, 9, 0, 1, 4);
  // A new account starts from what a section without these keys reads as.
  CheckBox9->setChecked(true);
  // Index 5 is the sixth entry, "30" days. The index is what Values() carries, so the order of the
  // entries is part of the setting's meaning.
  ComboBox5->setCurrentIndex(5);

  // Прием/Рассылка
  TabSheetExchange = page(u"Прием/Рассылка"_qs, g);
  // Without PReg the fields fall back to minutes. Range and unit text are both chosen here, once,
  // so a later change of SR does not reach a dialog that is already built.
  const bool seconds = PReg && PReg->SR != 0;
  const TUpDownRange interval = IntervalRange(seconds);
  const QString unit = seconds ? u"сек"_qs : u"минут (2-60)"_qs;
  CheckBox1 = new QCheckBox(u"Автоматический прием через"_qs);
  Edit1 = Line(3);
  UpDown1 = new TUpDown(Edit1, interval.min, interval.max);
  UpDown1->SetPosition(2);
  Label1Unit = label(unit);
  g->addWidget(CheckBox1, 0, 0);
  g->addWidget(Edit1, 0, 1);
  g->addWidget(UpDown1, 0, 2);
  g->addWidget(Label1Unit, 0, 3);
  CheckBox2 = new QCheckBox(u"Автоматическая рассылка через"_qs);
  Edit2 = Line(3);
  UpDown2 = new TUpDown(Edit2, interval.min, interval.max);
  UpDown2->SetPosition(2);
  Label2Unit = label(unit);
  g->addWidget(CheckBox2, 1, 0);
  g->addWidget(Edit2, 1, 1);
  g->addWidget(UpDown2, 1, 2);
  g->addWidget(Label2Unit, 1, 3);
  CheckBox3 = new QCheckBox(u"Отображать подтверждения (требуется перезапуск)"_qs);
  CheckBox7 = new QCheckBox(u"Включить режим отладки"_qs);
  CheckBox10 = new QCheckBox(u"Проверять соответствие подписи отправителя"_qs);
  g->addWidget(CheckBox3, 2, 0, 1, 4);
  g->addWidget(CheckBox7, 3, 0, 1, 4);
  g->addWidget(CheckBox10, 4, 0, 1, 4);
  CheckBox10->setChecked(true);
  Edit4 = Line(0);
  UpDown7 = new TUpDown(Edit4, kArchWarningRange.min, kArchWarningRange.max);
  UpDown7->SetPosition(10000);
  g->addWidget(label(u"Предупреждение о необходимости архивации (сообщений)"_qs), 5, 0, 1, 4);
  g->addWidget(Edit4, 6, 1);
  g->addWidget(UpDown7, 6, 2);

  // Прокси
  TabSheetProxy = page(u"Прокси"_qs, g);
  cbProxyType = Combo(false);
  // The position in this list is the stored setting: LoadLists selects by UsingProxy, and index 0
  // is treated as "no proxy" wherever the fields are enabled. New types belong at the end,
  // together with a wider clamp in LoadLists.
  for (const char16_t* t : {u"Не использовать прокси", u"HTTP", u"SOCKS4", u"SOCKS5"})
    cbProxyType->addItem(QString::fromUtf16(t));
  g->addWidget(label(u"Тип прокси:"_qs), 0, 0);
  g->addWidget(cbProxyType, 0, 1);
  cbProxyIP = Combo(true, 64);
  lbProxyIP = label(u"Имя хоста или IP-адрес"_qs);
  g->addWidget(lbProxyIP, 1, 0);
  g->addWidget(cbProxyIP, 1, 1);
  cbProxyPort = Combo(true, 5);
  lbProxyPort = label(u"Порт"_qs);
  g->addWidget(lbProxyPort, 2, 0);
  g->addWidget(cbProxyPort, 2, 1);
  edProxyNotUse = Line(64);
  lbProxyNotUse = label(u"Не использовать прокси для (через ;)"_qs);
  g->addWidget(lbProxyNotUse, 3, 0);
  g->addWidget(edProxyNotUse, 3, 1);
  cbProxyAuth = new QCheckBox(u"Использовать аутентификацию"_qs);
  g->addWidget(cbProxyAuth, 4, 0, 1, 2);
  edProxyUser = Line(32);
  lbProxyUser = label(u"Имя пользователя"_qs);
  g->addWidget(lbProxyUser, 5, 0);
  g->addWidget(edProxyUser, 5, 1);
  edProxyPass = Line(32);
  edProxyPass->setEchoMode(QLineEdit::Password);
  lbProxyPass = label(u"Пароль"_qs);
  g->addWidget(lbProxyPass, 6, 0);
  g->addWidget(edProxyPass, 6, 1);

  // Почтовые уведомления
  TabSheetMail = page(u"Почтовые уведомления"_qs, g);
  cbMail = new QCheckBox(u"Отправлять почтовые уведомления"_qs);
  edMAccount = Line(0);
  edMRecipient = Line(0);
  g->addWidget(cbMail, 0, 0);
  g->addWidget(label(u"Имя учетной записи отправителя (в Outlook, The Bat)"_qs), 1, 0);
  g->addWidget(edMAccount, 2, 0);
  g->addWidget(label(u"Адрес электронной почты получателя"_qs), 3, 0);
  g->addWidget(edMRecipient, 4, 0);

  // Дополнительно
  TabSheetMore = page(u"Дополнительно"_qs, g);
  cbSizeView = Combo(false);
  // Values() returns the index as sizeView and SetValues clamps it to 0..2, so the order and
  // number of these entries must stay in step with both.
  for (const char16_t* t : {u"Байт (б)", u"Килобайт (Кб)", u"Мегабайт (Мб)"})
    cbSizeView->addItem(QString::fromUtf16(t));
  g->addWidget(label(u"Формат отображаемого размера сообщений/вложений:"_qs), 0, 0);
  g->addWidget(cbSizeView, 1, 0);
  cbPaginate = new QCheckBox(u"Вкл."_qs);
  cbPaginate->setChecked(true);
  g->addWidget(label(u"Страничный режим:"_qs), 2, 0);
  g->addWidget(cbPaginate, 3, 0);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  Button1 = new QPushButton(u"Применить"_qs);
  Button1->setDefault(true);
  Button2 = new QPushButton(u"Отмена"_qs);
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  outer->addLayout(buttons);
  PageControl1->setCurrentWidget(TabSheetStore);
}

// Uses clicked, activated and textEdited, which setChecked, setCurrentIndex and setText do not
// raise. That lets LoadLists and SetValues fill the form without setting off the handlers.
void Tfrm_options::Connect() {
  // Account names keep their case, while the three DN parts are turned to capitals as they are
  // typed. Lookups of account names elsewhere are case-sensitive.
  for (QComboBox* c : {ComboBox1, ComboBox2, ComboBox3, ComboBox4})
    Filtered(c->lineEdit(), 'A', c != ComboBox1);
  for (QComboBox* c : {cbSSAdress, cbCRL, cbProxyIP}) Filtered(c->lineEdit(), 'B');
  Filtered(edProxyNotUse, 'B');
  Filtered(Edit3, 'C');
  Filtered(cbNC->lineEdit(), 'D', true);
  for (QComboBox* c : {ComboBox6, cbSSPort, cbProxyPort}) Filtered(c->lineEdit(), 'N');
  for (QLineEdit* e : {edSWait, edLWait, Edit1, Edit2}) Filtered(e, 'N');
  connect(ComboBox1, qOverload<int>(&QComboBox::activated), this, [this] { ComboBox1Select(); });
  connect(cbCont, qOverload<int>(&QComboBox::activated), this, [this] { cbContSelect(); });
  connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
  connect(SpeedButton4, &QToolButton::clicked, this, [this] { SpeedButton4Click(); });
  connect(cbProxyType, qOverload<int>(&QComboBox::activated), this, [this] { cbProxyTypeCloseUp(); });
  connect(cbProxyAuth, &QCheckBox::clicked, this, [this] { cbProxyAuthClick(); });
  connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
  connect(CheckBox2, &QCheckBox::clicked, this, [this] { CheckBox2Click(); });
  connect(cbPaginate, &QCheckBox::clicked, this, [this] { cbPaginateClick(); });
  connect(edSSTime, &QLineEdit::textEdited, this, [this] { edSSTimeChange(); });
  connect(edUCTime, &QLineEdit::textEdited, this, [this] { edUCTimeChange(); });
  // The lower limit is checked only when editing ends; edUCTimeChange handles the upper one on
  // each keystroke.
  connect(edUCTime, &QLineEdit::editingFinished, this, [this] { edUCTimeExit(); });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(TApplyMode::Interactive); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
}

// Refills the lists from PReg, the CSP and the account file. PReg must not be null; both callers
// check it. withHistory adds the CRL and NC lists, which are loaded only when the form is created.
void Tfrm_options::LoadLists(bool withHistory) {
  cbCont->clear();
  csp_prov_t context = 0;
  // If the CSP cannot be loaded or gives no context, the profile list just stays empty and loading
  // goes on.
  if (LoadCspModule(&context) && context) {
    std::vector<std::string> names;
    // CspNextContainer fills this buffer again for each name, so every name is copied into a
    // string. The loop stops at 10000 names even if the enumeration does not report an end.
    char buffer[kCspContainerNameSize];
    while (names.size() < 10000 && CspNextContainer(context, buffer)) names.emplace_back(buffer);
    CspReleaseContext(context);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) cbCont->addItem(ToQ(n));
  }
  // Adding items to an empty combo selects the first one. Index -1 undoes that, so no profile
  // looks chosen and Values() reports an empty container.
  cbCont->setCurrentIndex(-1);
  TPReg& r = *PReg;
  SetList(ComboBox2, r.ReadRecent("HC"));
  SetList(ComboBox3, r.ReadRecent("HO"));
  SetList(ComboBox4, r.ReadRecent("HCN"));
  SetList(ComboBox6, r.ReadRecent("HPort"));
  cbProxyAuth->setChecked(r.UsingProxyLogin);
  cbProxyType->setCurrentIndex(std::clamp(r.UsingProxy, 0, 3));
  const bool proxy = r.UsingProxy != 0;
  for (QWidget* w : std::initializer_list<QWidget*>{cbProxyIP, lbProxyIP, cbProxyPort, lbProxyPort, edProxyNotUse,
                                                    lbProxyNotUse, cbProxyAuth, edProxyUser, lbProxyUser, edProxyPass,
                                                    lbProxyPass})
    w->setEnabled(proxy);
  SetList(cbProxyIP, r.ReadRecent("HProxyServer"));
  cbProxyIP->setEditText(ToQ(r.ProxyServer));
  SetList(cbProxyPort, r.ReadRecent("HProxyPort"));
  cbProxyPort->setEditText(QString::number(r.ProxyPort));
  edProxyNotUse->setText(ToQ(r.NotInProxy));
  edProxyUser->setText(ToQ(r.ProxyUser));
  edProxyPass->setText(ToQ(r.ProxyPWD));
  SetList(cbSSAdress, r.ReadRecent("HSSAdress"));
  SetList(cbSSPort, r.ReadRecent("HSSPort"));
  if (withHistory) {
    SetList(cbCRL, r.ReadRecent("CRL"));
    SetList(cbNC, r.ReadRecent("NC"));
  }
  const platform::IniFile file = AccountFile(r.workDir);
  if (withHistory) LogMessage(false, 'I', 256, "Дескриптор Файла [%08X]", 1u);
  const QString account = ComboBox1->currentText();
  SetList(ComboBox1, AccountNames(file));
  ComboBox1->setEditText(account);
  // The last used account replaces the kept text only if it is in the list; otherwise the text the
  // user had stays.
  SelectExact(ComboBox1, r.LastClientUZ);
}

// Fills the form, loads the selected account and applies it, so stored settings take effect
// without the dialog being opened. An exception while loading is logged, and the last two steps
// still run with whatever was loaded.
void Tfrm_options::FormCreate() {
  if (!PReg) return;
  try {
    LogMessage(false, 'I', 256, "Загрузка формы настроек");
    CheckBox1->setChecked(false);
    CheckBox2->setChecked(false);
    LogMessage(false, 'I', 256, "Чтение настроек");
    LoadLists(true);
    LogMessage(false, 'I', 256, "Настройки загружены");
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "Загрузка формы настроек");
  }
  ComboBox1Select();
  Button1Click(TApplyMode::StartUp);
}

// Reads the stored settings again on each show. The two automatic exchange boxes start clear and
// stay so unless ComboBox1Select loads an account that turns them on.
void Tfrm_options::FormShow() {
  if (!PReg) return;
  CheckBox1->setChecked(false);
  CheckBox2->setChecked(false);
  LoadLists(false);
  ComboBox1Select();
}

void Tfrm_options::showEvent(QShowEvent* event) {
  // The store page is chosen for the first showing only; after that the dialog reopens on the tab
  // last used.
  if (!shownOnce_) {
    shownOnce_ = true;
    PageControl1->setCurrentWidget(TabSheetStore);
  }
  FormShow();
  QDialog::showEvent(event);
}

// Copies the widgets into a plain struct without changing or checking anything. Waits, ports and
// the archive threshold are taken as raw text, so they may be empty or out of range here.
TOptionsValues Tfrm_options::Values() const {
  TOptionsValues v;
  v.account = FromQ(ComboBox1->currentText());
  for (int i = 0; i < ComboBox1->count(); ++i) v.accounts.push_back(FromQ(ComboBox1->itemText(i)));
  // An index of -1 means no profile is selected, which is reported as an empty container.
  v.container = cbCont->currentIndex() >= 0 ? FromQ(cbCont->currentText()) : std::string();
  v.country = FromQ(ComboBox2->currentText());
  v.organisation = FromQ(ComboBox3->currentText());
  v.name = FromQ(ComboBox4->currentText());
  v.serverPort = FromQ(ComboBox6->currentText());
  v.serverWait = FromQ(edSWait->text());
  v.clientWait = FromQ(edLWait->text());
  v.updateBoard = FromQ(Edit3->text());
  v.updCK = CheckBox4->isChecked();
  v.readHead = CheckBox8->isChecked();
  v.storeAddress = FromQ(cbSSAdress->currentText());
  v.storePort = FromQ(cbSSPort->currentText());
  v.crl = FromQ(cbCRL->currentText());
  v.nc = FromQ(cbNC->currentText());
  v.policyVerify = CheckBox5->isChecked();
  v.useCmsSign = CheckBox6->isChecked();
  v.autoSendReq = CheckBox9->isChecked();
  v.autoSendPos = ComboBox5->currentIndex();
  v.UD1 = UpDown1->Position();
  v.UD2 = UpDown2->Position();
  v.UD3 = UpDown3->Position();
  v.UD4 = UpDown4->Position();
  v.UD5 = UpDown5->Position();
  v.UD6 = UpDown6->Position();
  v.autoReceive = CheckBox1->isChecked();
  v.autoSend = CheckBox2->isChecked();
  v.showC = CheckBox3->isChecked();
  v.dbg = CheckBox7->isChecked();
  v.checkSgn = CheckBox10->isChecked();
  v.archWarning = FromQ(Edit4->text());
  v.proxyType = cbProxyType->currentIndex();
  v.proxyHost = FromQ(cbProxyIP->currentText());
  v.proxyPort = FromQ(cbProxyPort->currentText());
  v.notInProxy = FromQ(edProxyNotUse->text());
  v.proxyAuth = cbProxyAuth->isChecked();
  v.proxyUser = FromQ(edProxyUser->text());
  v.proxyPass = FromQ(edProxyPass->text());
  v.mail = cbMail->isChecked();
  v.mailAccount = FromQ(edMAccount->text());
  v.mailRecipient = FromQ(edMRecipient->text());
  v.sizeView = cbSizeView->currentIndex();
  v.paginate = cbPaginate->isChecked();
  return v;
}

// Writes a snapshot back to the form. Proxy fields are not touched here; LoadLists fills those
// from PReg.
void Tfrm_options::SetValues(const TOptionsValues& v) {
  SetList(ComboBox1, v.accounts);
  ComboBox1->setEditText(ToQ(v.account));
  // An empty container, or one missing from the list, leaves the current selection alone.
  // ComboBox1Select depends on this.
  if (!v.container.empty()) SelectExact(cbCont, v.container);
  ComboBox2->setEditText(ToQ(v.country));
  ComboBox3->setEditText(ToQ(v.organisation));
  ComboBox4->setEditText(ToQ(v.name));
  ComboBox6->setEditText(ToQ(v.serverPort));
  UpDown1->SetPosition(v.UD1);
  UpDown2->SetPosition(v.UD2);
  UpDown3->SetPosition(v.UD3);
  UpDown6->SetPosition(v.UD6);
  // Both waits are restored through their text, not through UD4 and UD5.
  edSWait->setText(ToQ(v.serverWait));
  edLWait->setText(ToQ(v.clientWait));
  Edit3->setText(ToQ(v.updateBoard));
  CheckBox4->setChecked(v.updCK);
  CheckBox8->setChecked(v.readHead);
  cbSSAdress->setEditText(ToQ(v.storeAddress));
  cbSSPort->setEditText(ToQ(v.storePort));
  cbCRL->setEditText(ToQ(v.crl));
  cbNC->setEditText(ToQ(v.nc));
  CheckBox5->setChecked(v.policyVerify);
  CheckBox6->setChecked(v.useCmsSign);
  CheckBox9->setChecked(v.autoSendReq);
  // The clamp keeps a stored index within the six entries: 9 selects index 5, "30", and -1 selects
  // index 0, "5".
  ComboBox5->setCurrentIndex(std::clamp(v.autoSendPos, 0, 5));
  CheckBox1->setChecked(v.autoReceive);
  CheckBox2->setChecked(v.autoSend);
  // setChecked does not raise clicked, so the handlers are called directly to enable or grey out
  // the interval fields.
  CheckBox1Click();
  CheckBox2Click();
  CheckBox3->setChecked(v.showC);
  CheckBox7->setChecked(v.dbg);
  CheckBox10->setChecked(v.checkSgn);
  Edit4->setText(ToQ(v.archWarning));
  cbMail->setChecked(v.mail);
  edMAccount->setText(ToQ(v.mailAccount));
  edMRecipient->setText(ToQ(v.mailRecipient));
  cbSizeView->setCurrentIndex(std::clamp(v.sizeView, 0, 2));
  cbPaginate->setChecked(v.paginate);
  cbPaginateClick();
}

// Loads the account named in ComboBox1. The snapshot starts from the current fields, so a value
// that ReadAccountSection does not set keeps what the form shows.
void Tfrm_options::ComboBox1Select() {
  if (!PReg || ComboBox1->currentText().isEmpty()) return;
  TOptionsValues v = Values();
  v.container.clear();  // no match keeps the selection
  int san = PReg->SAN;
  const platform::IniFile file = AccountFile(PReg->workDir);
  if (!ReadAccountSection(file, v.account, v, san, PReg->SR != 0))
    showMessage("Неверное значение в учетной записи.");
  // A failed read only adds the message above: san and v are still stored and shown as the call
  // left them.
  PReg->SAN = san;
  SetValues(v);
}

void Tfrm_options::cbContSelect() {
  const std::string profile = "profile://" + FromQ(cbCont->currentText());
  LogMessage(false, 'I', 512, "GetUserNameOnProfile:%s", profile.c_str());
  std::string c, o, cn, issuer;
  if (ReadCertificatePairName(profile, c, o, cn, issuer, [this](const std::string& t) { showMessage(t); }) == 0) {
    ComboBox2->setEditText(ToQ(c));
    ComboBox3->setEditText(ToQ(o));
    ComboBox4->setEditText(ToQ(cn));
    cbCRL->setEditText(ToQ(issuer));
  } else {
    // On failure the profile and all four names are cleared together, so names from an earlier
    // profile are not left beside one that could not be read.
    cbCont->setCurrentIndex(-1);
    for (QComboBox* combo : {ComboBox2, ComboBox3, ComboBox4, cbCRL}) combo->setEditText({});
  }
}

// Prepares the form for a new account and stores nothing itself; saving waits for an apply. The
// list of accounts stays, only the typed name is cleared, and fields not reset here keep what they
// show.
void Tfrm_options::SpeedButton3Click() {
  for (QComboBox* c : {ComboBox1, ComboBox2, ComboBox3, ComboBox4, ComboBox6, cbSSAdress, cbSSPort})
    c->setEditText({});
  cbCont->setCurrentIndex(-1);
  CheckBox1->setChecked(false);
  CheckBox2->setChecked(false);
  CheckBox1Click();
  CheckBox2Click();
  UpDown1->SetPosition(2);
  UpDown2->SetPosition(2);
  UpDown3->SetPosition(60);
  UpDown4->SetPosition(600);
  UpDown5->SetPosition(100);
  UpDown6->SetPosition(600);
}

// Acts at once, without waiting for "Применить". The name must match a list entry exactly, case
// included; otherwise nothing happens.
void Tfrm_options::SpeedButton4Click() {
  const QString name = ComboBox1->currentText();
  const int index = ComboBox1->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (!PReg || name.isEmpty() || index < 0) return;
  platform::IniFile file = AccountFile(PReg->workDir);
  file.erase_section(FromQ(name));
  TPReg& r = *PReg;
  // With these emptied, FormClose refuses to close the dialog until an account has been set up
  // again.
  for (std::string* s : {&r.LastClientCont, &r.LastClientDN, &r.LastClientUZ, &r.LastAddrC, &r.LastAddrO,
                         &r.LastAddrCN, &r.SSAdress})
    s->clear();
  r.SSPort = 0;
  // Removing the current entry makes the combo show a neighbouring one, so the text is cleared
  // after the removal.
  ComboBox1->removeItem(index);
  for (QComboBox* c : {ComboBox1, ComboBox2, ComboBox3, ComboBox4, ComboBox6, cbSSAdress, cbSSPort, cbCRL, cbNC})
    c->setEditText({});
  cbCont->setCurrentIndex(-1);
  Edit3->clear();
}

// Name and password need both a proxy and the authentication box. Choosing SOCKS5 with the box
// clear enables host, port and exceptions but leaves the login fields grey.
void Tfrm_options::cbProxyTypeCloseUp() {
  const bool proxy = cbProxyType->currentIndex() != 0;
  for (QWidget* w : std::initializer_list<QWidget*>{cbProxyIP, lbProxyIP, cbProxyPort, lbProxyPort, edProxyNotUse,
                                                    lbProxyNotUse, cbProxyAuth})
    w->setEnabled(proxy);
  for (QWidget* w : std::initializer_list<QWidget*>{edProxyUser, lbProxyUser, edProxyPass, lbProxyPass})
    w->setEnabled(proxy && cbProxyAuth->isChecked());
}

// Testing the box alone is enough here, because the user can click it only while a proxy type has
// it enabled.
void Tfrm_options::cbProxyAuthClick() {
  for (QWidget* w : std::initializer_list<QWidget*>{edProxyUser, lbProxyUser, edProxyPass, lbProxyPass})
    w->setEnabled(cbProxyAuth->isChecked());
}

void Tfrm_options::CheckBox1Click() {
  Edit1->setEnabled(CheckBox1->isChecked());
  UpDown1->setEnabled(CheckBox1->isChecked());
}

void Tfrm_options::CheckBox2Click() {
  Edit2->setEnabled(CheckBox2->isChecked());
  UpDown2->setEnabled(CheckBox2->isChecked());
}

void Tfrm_options::cbPaginateClick() { cbPaginate->setText(cbPaginate->isChecked() ? u"Вкл."_qs : u"Выкл."_qs); }

namespace {

// A seconds field as its change and exit handlers keep it: any other text
// becomes `fallback`, a number above `high` becomes `high`, one below `low`
// becomes `low`; an empty field is left for the user to fill.
void KeepSeconds(QLineEdit* field, int fallback, int high, int low = 0) {
  // setText below raises textChanged but not textEdited, so correcting the field does not start
  // the check again. With a limit of 3600, "4000" becomes "3600" as soon as the last digit is
  // typed.
  const std::string text = FromQ(field->text());
  if (text.empty()) return;
  const std::optional<int> n = WholeNumber(text);
  if (!n)
    field->setText(QString::number(fallback));
  else if (*n > high)
    field->setText(QString::number(high));
  else if (*n < low)
    field->setText(QString::number(low));
}

}  // namespace

// Zero is a valid cache time, so this field has no minimum to enforce and needs no check on exit.
void Tfrm_options::edSSTimeChange() { KeepSeconds(edSSTime, 1800, 3600); }

void Tfrm_options::edUCTimeChange() { KeepSeconds(edUCTime, 600, 3600); }

// Applied on each keystroke, the minimum would get in the way of typing: the "3" that begins "300"
// is below 60 and would at once become "60". It therefore waits for editingFinished.
void Tfrm_options::edUCTimeExit() { KeepSeconds(edUCTime, 600, 3600, 60); }

// Apply works on the snapshot by reference, and SetValues then shows the result, including
// anything Apply changed. In StartUp mode this runs while the dialog is still hidden, which
// isVisible() tells Apply.
void Tfrm_options::Button1Click(TApplyMode mode) {
  TOptionsValues v = Values();
  // Lets UncheckAutoSend and UncheckAutoReceive reach the snapshot while Apply runs. It points to
  // a local variable, so it is reset as soon as Apply returns.
  applying_ = &v;
  const TApplyResult result = apply_->Apply(v, mode, isVisible());
  applying_ = nullptr;
  SetValues(v);
  // The gateway could not be rebuilt yet; deferred_ tries once the main window is no longer busy.
  if (result.gatewayDeferred) deferred_->start();
  // close() leads to closeEvent, so FormClose can still keep the dialog open.
  if (result.closeDialog) close();
}

void Tfrm_options::Button2Click() { close(); }

// Decides whether the dialog may close: container, DN and account name must all be set in PReg. If
// not, it asks the application to quit, shows the message and returns false.
bool Tfrm_options::FormClose() {
  if (!PReg || PReg->LastClientCont.empty() || PReg->LastClientDN.empty() || PReg->LastClientUZ.empty()) {
    // QCoreApplication::exit only tells the event loop to end and then returns, so the message and
    // the refusal below still follow.
    if (terminateApp) terminateApp();
    showMessage("Необходимо настроить учетную запись !");
    return false;
  }
  return true;
}

void Tfrm_options::closeEvent(QCloseEvent* event) {
  if (!FormClose()) {
    event->ignore();
    return;
  }
  // Calls done() directly because reject() is overridden here and would run the FormClose check a
  // second time. done() hides the dialog, sets the result and ends a running exec().
  QDialog::done(QDialog::Rejected);
  event->accept();
}

// Escape closes as "Отмена" does.
void Tfrm_options::reject() {
  if (FormClose()) QDialog::reject();
}

int Tfrm_options::PageHelpContext() const {
  // One entry per tab, in the order BuildLayout adds them; the last two pages share the general
  // topic. Adding or moving a page means changing this table and the bound of 7 below.
  static const int contexts[] = {114, 115, 116, 117, 118, kHelpContext, kHelpContext};
  const int i = PageControl1->currentIndex();
  return i >= 0 && i < 7 ? contexts[i] : kHelpContext;
}

// Clears the box and, during an apply, the snapshot as well. Without the second step the SetValues
// call after Apply would tick the box again.
void Tfrm_options::UncheckAutoSend() {
  CheckBox2->setChecked(false);
  CheckBox2Click();
  if (applying_) applying_->autoSend = false;
}

// Does for receiving what UncheckAutoSend does for sending, with the same need to change the
// snapshot during an apply.
void Tfrm_options::UncheckAutoReceive() {
  CheckBox1->setChecked(false);
  CheckBox1Click();
  if (applying_) applying_->autoReceive = false;
}
