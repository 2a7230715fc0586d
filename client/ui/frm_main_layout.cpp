// The main window's controls, as the form designs them.
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/frm_main.h"

namespace {

// The parent owns the frame and deletes it, so callers keep plain pointers. The name goes through
// fromLatin1, so it has to stay ASCII to read back unchanged.
QFrame* MakePanel(const char* name, QWidget* parent) {
  auto* f = new QFrame(parent);
  f->setObjectName(QString::fromLatin1(name));
  return f;
}

// Every list view of the window: a report with whole-row selection,
// several rows selectable, read-only.
void SetReportStyle(QTreeWidget* list) {
  list->setRootIsDecorated(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Lets the view measure one row and reuse that height for the rest, which holds as long as no
  // row is given a taller font or icon.
  list->setUniformRowHeights(true);
}

// Makes a button, puts it at the end of the bar and hands it back for the caller's member. The
// order of the calls is therefore the order on the screen. QToolBar wraps an added widget in an
// action, so hiding such a button has to go through that action; enabling it works on the button
// itself.
QToolButton* ToolButton(QToolBar* bar, const char* name, const QString& caption, QStyle::StandardPixmap icon) {
  auto* b = new QToolButton(bar);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(caption);
  b->setIcon(bar->style()->standardIcon(icon));
  b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  // The minimum and maximum height are both 52, which fixes the height, while the width starts at
  // 78 and can grow with a longer caption.
  b->setMinimumSize(78, 52);
  b->setMaximumHeight(52);
  bar->addWidget(b);
  return b;
}

// The menu owns the action it creates. Items whose pointer the caller drops can still be found by
// object name.
QAction* MenuItem(QMenu* menu, const char* name, const QString& caption, const QKeySequence& key = {}) {
  QAction* a = menu->addAction(caption);
  a->setObjectName(QString::fromLatin1(name));
  // The default key is an empty sequence, so an item made without a key gets no shortcut.
  if (!key.isEmpty()) a->setShortcut(key);
  return a;
}

}  // namespace

// Builds the whole window once, in an order the helpers rely on: each one stores controls in
// members that later ones read as parents or connect to. Running it a second time would create a
// second set of controls and leave the members pointing at the new one.
void Tfrm_main::BuildLayout() {
  setObjectName(u"frm_main"_qs);
  setWindowTitle(u"Pelmora 5"_qs);
  // setWindowFlags replaces the complete set of flags, so the current ones are read and the new
  // one is added to them.
  setWindowFlags(windowFlags() | Qt::WindowContextHelpButtonHint);
  setMinimumSize(600, 412);
  resize(1145, 1045);

  BuildToolBar();
  auto* central = new QWidget(this);
  auto* v = new QVBoxLayout(central);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  BuildNoteStrip();
  // The strip was created with the window as its parent; adding it to this layout moves it under
  // the central widget.
  v->addWidget(pnNote);

  Splitter1 = new QSplitter(Qt::Horizontal, central);
  Splitter1->setObjectName(u"Splitter1"_qs);
  // A drag of the handle stops at a pane's minimum size instead of folding the pane away to
  // nothing.
  Splitter1->setChildrenCollapsible(false);
  pnTree = MakePanel("pnTree", Splitter1);
  auto* tl = new QVBoxLayout(pnTree);
  tl->setContentsMargins(0, 0, 0, 0);
  TreeView1 = new TFolderTreePane(pnTree);
  tl->addWidget(TreeView1);

  pnMain = MakePanel("pnMain", Splitter1);
  auto* ml = new QVBoxLayout(pnMain);
  ml->setContentsMargins(0, 0, 0, 0);
  Splitter2 = new QSplitter(Qt::Vertical, pnMain);
  Splitter2->setObjectName(u"Splitter2"_qs);
  Splitter2->setChildrenCollapsible(false);
  pnLV = MakePanel("pnLV", Splitter2);
  auto* lvl = new QVBoxLayout(pnLV);
  lvl->setContentsMargins(0, 0, 0, 0);
  lvl->setSpacing(0);
  PageControl1 = new QTabWidget(pnLV);
  PageControl1->setObjectName(u"PageControl1"_qs);
  // BuildListPage uses PageControl1 as the parent of its page, so the tab widget has to exist by
  // now. Tabs are numbered in the order they are added: the list is 0 and the session log 1.
  TabSheet1 = BuildListPage();
  PageControl1->addTab(TabSheet1, u"Список сообщений"_qs);
  TabSheet2 = new QWidget(PageControl1);
  TabSheet2->setObjectName(u"TabSheet2"_qs);
  auto* ll = new QVBoxLayout(TabSheet2);
  ll->setContentsMargins(2, 2, 2, 2);
  RichEdit1 = new TSessionLogPane(TabSheet2);
  RichEdit1->setObjectName(u"RichEdit1"_qs);
  ll->addWidget(RichEdit1, 1);
  auto* bl = new QHBoxLayout();
  // The stretch comes before the button and takes the spare width, which pushes the button to the
  // right edge.
  bl->addStretch(1);
  Button1 = new QPushButton(u"Остановить"_qs, TabSheet2);
  Button1->setObjectName(u"Button1"_qs);
  bl->addWidget(Button1);
  ll->addLayout(bl);
  PageControl1->addTab(TabSheet2, u"Протокол сессии"_qs);
  lvl->addWidget(PageControl1, 1);

  // The hint panel of the list (shown by the list's hint, hidden at first).
  pnHint = MakePanel("pnHint", pnLV);
  // No layout of pnLV takes this panel. It lies over the list at whatever geometry it is given,
  // and showing it does not push the other controls aside.
  pnHint->setFrameShape(QFrame::Box);
  auto* hl = new QVBoxLayout(pnHint);
  hl->setContentsMargins(1, 1, 1, 1);
  lvHint = new QTreeWidget(pnHint);
  lvHint->setObjectName(u"lvHint"_qs);
  SetReportStyle(lvHint);
  // Setting two labels also sets the column count to two. lvHintCompare sorts column 0 as text and
  // reads column 1 as a date and time.
  lvHint->setHeaderLabels({u"Кому"_qs, u"Подтверждение"_qs});
  mHint = new QPlainTextEdit(pnHint);
  mHint->setObjectName(u"mHint"_qs);
  mHint->setReadOnly(true);
  hl->addWidget(lvHint);
  hl->addWidget(mHint);
  pnHint->hide();

  // Creates both bars: StatusBar2 goes under the tabs here, while StatusBar1 is handed to the
  // window further down. pnLV must exist first, being the parent of StatusBar2.
  BuildStatusBars();
  lvl->addWidget(StatusBar2);

  BuildInfoPanel();
  // The order of these two calls fixes the indexes used for the stretch factors: 0 is the list, 1
  // the attachments panel.
  Splitter2->addWidget(pnLV);
  Splitter2->addWidget(pnInfo);
  // Spare height goes to the list alone. When the window grows by 100 pixels, the list gets all
  // 100 and the attachments panel keeps its height.
  Splitter2->setStretchFactor(0, 1);
  Splitter2->setStretchFactor(1, 0);
  ml->addWidget(Splitter2);

  Splitter1->addWidget(pnTree);
  Splitter1->addWidget(pnMain);
  // The same split across the width: the tree keeps its size and the right-hand side takes what a
  // wider window adds.
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  v->addWidget(Splitter1, 1);
  setCentralWidget(central);
  setStatusBar(StatusBar1);

  BuildMenus();
  // This also wires the message list, so the list, the hint panel and the note strip must be
  // finished before it runs.
  BuildPopupMenus();
  BuildTimers();
  // Reads the tool buttons, panes and menus from their members, so it has to follow every step
  // that creates them.
  RegisterMainControls();
  // The signal's position and index are dropped. It reports a moved handle, not a resized window,
  // so these handlers follow the user's drags.
  connect(Splitter1, &QSplitter::splitterMoved, this, [this] { Splitter1Moved(); });
  connect(Splitter2, &QSplitter::splitterMoved, this, [this] { Splitter2Moved(); });
}

// Fills the bar from left to right. The buttons are kept in members because other methods switch
// them one by one, as ResetList does with tbForward and tbReply.
void Tfrm_main::BuildToolBar() {
  ToolBar1 = new QToolBar(this);
  ToolBar1->setObjectName(u"ToolBar1"_qs);
  ToolBar1->setMovable(false);
  ToolBar1->setFloatable(false);
  ToolBar1->setIconSize(QSize(24, 24));
  addToolBar(Qt::TopToolBarArea, ToolBar1);
  ReceiveMessageButton = ToolButton(ToolBar1, "ReceiveMessageButton", u"Принять"_qs, QStyle::SP_ArrowDown);
  SendMessageButton = ToolButton(ToolBar1, "SendMessageButton", u"Отправить"_qs, QStyle::SP_ArrowUp);
  ToolBar1->addSeparator();
  tbPrepare = ToolButton(ToolBar1, "tbPrepare", u"Подготовить"_qs, QStyle::SP_FileIcon);
  tbPrepare->setToolTip(u"Создать новое сообщение"_qs);
  tbForward = ToolButton(ToolBar1, "tbForward", u"Переслать"_qs, QStyle::SP_ArrowForward);
  tbReply = ToolButton(ToolBar1, "tbReply", u"Ответить"_qs, QStyle::SP_ArrowBack);
  ToolBar1->addSeparator();
  ToolButton7 = ToolButton(ToolBar1, "ToolButton7", u"Рассылка"_qs, QStyle::SP_BrowserReload);
  // A checkable button keeps its pressed state after a click, so it shows a setting that is on or
  // off. The same goes for ToolButton8.
  ToolButton7->setCheckable(true);
  ToolButton8 = ToolButton(ToolBar1, "ToolButton8", u"Прием"_qs, QStyle::SP_DialogApplyButton);
  ToolButton8->setCheckable(true);
  ToolBar1->addSeparator();
  ToolButton10 = ToolButton(ToolBar1, "ToolButton10", u"Вид"_qs, QStyle::SP_FileDialogDetailedView);
  // A click opens the menu at once. The menu itself is attached in BuildPopupMenus, since pmView
  // does not exist yet.
  ToolButton10->setPopupMode(QToolButton::InstantPopup);
}

// Stacks three rows: the note with the traffic and error panels beside it, then Label9, then
// Label10. Panel3 and Panel1 join the first row only after its stretch, so they end up on the
// right in that order.
void Tfrm_main::BuildNoteStrip() {
  pnNote = MakePanel("pnNote", this);
  // A child widget does not paint its own background by default, so without this the grey set
  // below would not show.
  pnNote->setAutoFillBackground(true);
  QPalette pal = pnNote->palette();
  pal.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));  // the workspace colour
  // The labels inside the strip inherit this colour from its palette, so none of them sets white
  // for itself.
  pal.setColor(QPalette::WindowText, Qt::white);
  pnNote->setPalette(pal);
  // A row each, so that the note and both certificate lines show whole in
  // an 800-pixel window: the note with the traffic and error labels on the
  // right, the two certificate lines below it.
  pnNote->setFixedHeight(58);
  auto* rows = new QVBoxLayout(pnNote);
  // Of the strip's 58 pixels the margins take 2 above and 2 below, and the rows have no gap. That
  // leaves 54, or about 18 for each of the three rows, so a larger bold font needs a taller strip.
  rows->setContentsMargins(6, 2, 6, 2);
  rows->setSpacing(0);
  auto* h = new QHBoxLayout;
  rows->addLayout(h);
  QFont bold = pnNote->font();
  bold.setBold(true);
  lbNote = new QLabel(pnNote);
  lbNote->setObjectName(u"lbNote"_qs);
  lbNote->setFont(bold);
  Label9 = new QLabel(pnNote);
  Label9->setObjectName(u"Label9"_qs);
  Label9->setFont(bold);
  Label10 = new QLabel(pnNote);
  Label10->setObjectName(u"Label10"_qs);
  Label10->setFont(bold);
  h->addWidget(lbNote);
  // Keeps the note on the left and whatever is added after it on the right.
  h->addStretch(1);
  rows->addWidget(Label9);
  rows->addWidget(Label10);

  // The hidden traffic strip: "Трафик :", image, used / limit.
  Panel3 = MakePanel("Panel3", pnNote);
  auto* t = new QHBoxLayout(Panel3);
  // The 8 pixels on the right separate the traffic figures from the error labels that follow in
  // the row.
  t->setContentsMargins(0, 0, 8, 0);
  auto* caption = new QLabel(u"Трафик :"_qs, Panel3);
  caption->setFont(bold);
  auto* image = new QLabel(Panel3);
  image->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(16, 16));
  Label3 = new QLabel(Panel3);
  Label3->setObjectName(u"Label3"_qs);
  Label3->setFont(bold);
  lbTrafficSlash = new QLabel(u"/"_qs, Panel3);
  lbTrafficSlash->setFont(bold);
  Label4 = new QLabel(Panel3);
  Label4->setObjectName(u"Label4"_qs);
  Label4->setFont(bold);
  t->addWidget(caption);
  t->addWidget(image);
  t->addWidget(Label3);
  t->addWidget(lbTrafficSlash);
  t->addWidget(Label4);
  // A hidden widget takes no room in a layout, so the error labels close up to the place where the
  // traffic would be.
  Panel3->hide();
  h->addWidget(Panel3);

  // The error labels on the right.
  Panel1 = MakePanel("Panel1", pnNote);
  auto* e = new QHBoxLayout(Panel1);
  e->setContentsMargins(0, 0, 0, 0);
  e->setSpacing(12);
  errLabel = new QLabel(Panel1);
  errLabel->setObjectName(u"errLabel"_qs);
  errLabel->setFont(bold);
  // The hand cursor marks the label as clickable. QLabel has no click signal, so
  // ConnectMessageList installs an event filter that catches the click.
  errLabel->setCursor(Qt::PointingHandCursor);
  errLabel1 = new QLabel(Panel1);
  errLabel1->setObjectName(u"errLabel1"_qs);
  errLabel1->setFont(bold);
  errLabel1->setToolTip(u"Информация об ошибке"_qs);
  e->addWidget(errLabel);
  e->addWidget(errLabel1);
  h->addWidget(Panel1);
}

// Returns the page without adding it to the tabs, which is left to the caller. From top to bottom
// it holds the filter panel, the list, which takes all spare height, and the strip of page
// buttons.
QWidget* Tfrm_main::BuildListPage() {
  auto* page = new QWidget(PageControl1);
  page->setObjectName(u"TabSheet1"_qs);
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  Panel5 = new TFilterPanel(page);
  v->addWidget(Panel5);

  lvData = new TMessageListView(page);
  lvData->setObjectName(u"lvData"_qs);
  v->addWidget(lvData, 1);

  Panel7 = MakePanel("Panel7", page);
  // The fixed 30 pixels less the layout's margins of 1 above and 1 below leave 28, enough for the
  // 27-pixel content of the scroll box.
  Panel7->setFixedHeight(30);
  auto* p = new QHBoxLayout(Panel7);
  p->setContentsMargins(4, 1, 4, 1);
  p->addWidget(new QLabel(u"Страницы: "_qs, Panel7));
  ScrollBox1 = new QScrollArea(Panel7);
  ScrollBox1->setObjectName(u"ScrollBox1"_qs);
  ScrollBox1->setFrameShape(QFrame::NoFrame);
  ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  ScrollBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* buttons = new QWidget(ScrollBox1);
  buttons->setObjectName(u"ScrollBox1Content"_qs);
  buttons->setFixedHeight(27);
  // The scroll area takes ownership of the content widget. It does not resize it by default and no
  // layout is set on it here, so code that puts buttons in must also set its width; the horizontal
  // bar appears once that is wider than the view.
  ScrollBox1->setWidget(buttons);
  p->addWidget(ScrollBox1, 1);
  v->addWidget(Panel7);
  return page;
}

// pnInfo is created inside Splitter2, so the splitter has to exist. The heading keeps its natural
// height and the attachments list fills the rest.
void Tfrm_main::BuildInfoPanel() {
  pnInfo = MakePanel("pnInfo", Splitter2);
  auto* v = new QVBoxLayout(pnInfo);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  pnInfoHead = MakePanel("pnInfoHead", pnInfo);
  pnInfoHead->setFrameShape(QFrame::StyledPanel);
  auto* h = new QHBoxLayout(pnInfoHead);
  h->setContentsMargins(6, 2, 6, 2);
  lbInfo = new QLabel(u"Список вложений"_qs, pnInfoHead);
  lbInfo->setObjectName(u"lbInfo"_qs);
  h->addWidget(lbInfo);
  h->addStretch(1);
  v->addWidget(pnInfoHead);
  ListView1 = new TAttachmentsPane(pnInfo);
  v->addWidget(ListView1, 1);
}

// Needs pnLV, the parent of StatusBar2. lvDataChange later writes the row and selection count into
// panel 0 of that bar.
void Tfrm_main::BuildStatusBars() {
  StatusBar2 = new TStatusPanels({200, 150, 200, 200, 200}, pnLV);
  StatusBar2->setObjectName(u"StatusBar2"_qs);
  StatusBar1 = new TStatusPanels({120, 120, 80, 180, 50}, this);
  StatusBar1->setObjectName(u"StatusBar1"_qs);
  // Panels count from 0, so this aligns the third one.
  StatusBar1->Panel(2)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

// Creates the items first and connects them at the end, because a connect needs an action that
// exists. Hidden items and menus are still built and named, so other code can use their pointers
// and show them with setVisible.
void Tfrm_main::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(u"MainMenu1"_qs);
  N11 = bar->addMenu(u"Документ"_qs);
  N11->setObjectName(u"N11"_qs);
  mnReceive = MenuItem(N11, "mnReceive", u"Принять"_qs, QKeySequence(u"Ctrl+R"_qs));
  mnPrepare = MenuItem(N11, "mnPrepare", u"Подготовить"_qs, QKeySequence(u"Ctrl+P"_qs));
  mnSend = MenuItem(N11, "mnSend", u"Отправить"_qs, QKeySequence(u"Ctrl+S"_qs));
  N74 = MenuItem(N11, "N74", u"Загрузить"_qs);
  N67 = MenuItem(N11, "N67", u"Запрос на обновление ПО"_qs);
  mnCertRequest = MenuItem(N11, "mnCertRequest", u"Запрос на новый сертификат"_qs);
  mnCertRequest->setVisible(false);
  N54 = MenuItem(N11, "N54", u"Запросы"_qs, QKeySequence(u"Ctrl+Z"_qs));
  mnForward = MenuItem(N11, "mnForward", u"Переслать"_qs);
  mnReply = MenuItem(N11, "mnReply", u"Ответить"_qs);
  N11->addSeparator();
  N1 = MenuItem(N11, "N1", u"Выход"_qs);

  mnFind = bar->addMenu(u"Поиск"_qs);
  mnFind->setObjectName(u"mnFind"_qs);
  N57 = MenuItem(mnFind, "N57", u"Поиск"_qs);
  N58 = MenuItem(mnFind, "N58", u"Повторный поиск"_qs);
  // The entry on the menu bar is the menu's action. Hiding the QMenu itself would only close its
  // popup and leave the caption on the bar.
  mnFind->menuAction()->setVisible(false);

  mnSettings = bar->addMenu(u"Настройки"_qs);
  mnSettings->setObjectName(u"mnSettings"_qs);
  mnExchange = MenuItem(mnSettings, "mnExchange", u"Прием/Передача"_qs);
  mnClient = MenuItem(mnSettings, "mnClient", u"Клиент"_qs);
  mnServer = MenuItem(mnSettings, "mnServer", u"Сервер"_qs);
  N7 = MenuItem(mnSettings, "N7", u"Прокси"_qs);
  N7->setVisible(false);
  // Hides the whole menu, whatever the visibility of its items, so showing N7 alone would not
  // bring it to the screen.
  mnSettings->menuAction()->setVisible(false);

  N10 = bar->addMenu(u"Сервис"_qs);
  N10->setObjectName(u"N10"_qs);
  N8 = MenuItem(N10, "N8", u"Настройки программы"_qs, QKeySequence(u"Ctrl+F11"_qs));
  N59 = MenuItem(N10, "N59", u"Экспорт настроек"_qs, QKeySequence(u"Ctrl+F2"_qs));
  N60 = MenuItem(N10, "N60", u"Импорт настроек"_qs, QKeySequence(u"Ctrl+F3"_qs));
  N52 = MenuItem(N10, "N52", u"Настройки трафика"_qs);
  N10->addSeparator();
  mmAB = MenuItem(N10, "mmAB", u"Адресная книга"_qs, QKeySequence(u"Ctrl+Q"_qs));
  N51 = MenuItem(N10, "N51", u"Трафик"_qs, QKeySequence(u"Ctrl+W"_qs));
  N32 = MenuItem(N10, "N32", u"Протоколы работы"_qs, QKeySequence(u"Ctrl+E"_qs));
  N10->addSeparator();
  N25 = MenuItem(N10, "N25", u"Автоматическая сортировка входящих сообщений"_qs, QKeySequence(u"Ctrl+G"_qs));
  N9 = MenuItem(N10, "N9", u"Автоматическая фильтрация входящих сообщений"_qs, QKeySequence(u"Ctrl+H"_qs));
  N43 = MenuItem(N10, "N43", u"Автоматическая рассылка сообщений"_qs, QKeySequence(u"Ctrl+J"_qs));
  N10->addSeparator();
  N46 = MenuItem(N10, "N46", u"Создать новый архив"_qs);
  N46->setVisible(false);
  N50 = MenuItem(N10, "N50", u"Запустить архиватор"_qs, QKeySequence(u"Ctrl+N"_qs));
  N47 = MenuItem(N10, "N47", u"Упаковать таблицы"_qs, QKeySequence(u"Ctrl+M"_qs));
  N75 = MenuItem(N10, "N75", u"Синхронизация сообщений"_qs);

  N31 = bar->addMenu(u"Помощь"_qs);
  N31->setObjectName(u"N31"_qs);
  F11 = MenuItem(N31, "F11", u"Содержание"_qs, QKeySequence(Qt::Key_F1));
  N6 = MenuItem(N31, "N6", u"О программе"_qs);

  // The lambdas drop the checked flag that triggered carries, as the handlers take no argument.
  // With the window as context, the connections end when it is destroyed.
  connect(N1, &QAction::triggered, this, [this] { N1Click(); });
  connect(N6, &QAction::triggered, this, [this] { N6Click(); });
  connect(N7, &QAction::triggered, this, [this] { N7Click(); });
  connect(N8, &QAction::triggered, this, [this] { N8Click(); });
  connect(N59, &QAction::triggered, this, [this] { N59Click(); });
  connect(N60, &QAction::triggered, this, [this] { N60Click(); });
  connect(mmAB, &QAction::triggered, this, [this] { mmABClick(); });
  connect(N32, &QAction::triggered, this, [this] { N32Click(); });
  connect(F11, &QAction::triggered, this, [this] { F11Click(); });
  connect(N25, &QAction::triggered, this, [this] { N25Click(); });
  connect(N43, &QAction::triggered, this, [this] { N43Click(); });
  connect(N9, &QAction::triggered, this, [this] { N9Click(); });
  connect(N51, &QAction::triggered, this, [this] { N51Click(); });
  connect(N52, &QAction::triggered, this, [this] { N52Click(); });
}

// Builds the menus opened by right clicks and the one under ToolButton10. It needs the toolbar,
// the tree, the attachments pane and the hint list to exist, and ends by wiring the message list
// to the items made here.
void Tfrm_main::BuildPopupMenus() {
  pmView = new QMenu(this);
  pmView->setObjectName(u"pmView"_qs);
  // An action group is exclusive by default: checking one view style unchecks the other three. The
  // handlers of the styles rely on this and only ever check their own item.
  auto* views = new QActionGroup(pmView);
  auto view = [&](const char* name, const QString& caption) {
    QAction* a = MenuItem(pmView, name, caption);
    a->setCheckable(true);
    views->addAction(a);
    return a;
  };
  pvSmallIcon1 = view("pvSmallIcon1", u"Маленькие иконки"_qs);
  pvIcon1 = view("pvIcon1", u"Большие иконки"_qs);
  pvList1 = view("pvList1", u"Список"_qs);
  pvReport1 = view("pvReport1", u"Отчет"_qs);
  // Marks the report style without running pvReport1Click: setChecked does not emit triggered, the
  // signal that handler is connected to.
  pvReport1->setChecked(true);
  ToolButton10->setMenu(pmView);

  pmDataIn = new QMenu(this);
  pmDataIn->setObjectName(u"pmDataIn"_qs);
  N76 = MenuItem(pmDataIn, "N76", u"Копировать референс"_qs);
  N55 = MenuItem(pmDataIn, "N55", u"Дополнительная информация"_qs);
  N77 = MenuItem(pmDataIn, "N77", u"Запрос состояния доставки"_qs);
  for (const char* name : {"N71", "N72", "N73"}) {
    // The third character of the name picks the caption: for "N72", name[2] is '2' and the second
    // caption is used. Any other digit falls through to the last caption, so a new name in the
    // list needs its own case.
    const QString caption = name[2] == '1' ? u"Поставить подпись"_qs : name[2] == '2' ? u"Проверить подпись"_qs
                                                                                     : u"Добавить подпись"_qs;
    MenuItem(pmDataIn, name, caption)->setVisible(false);
  }
  SaveFiles = MenuItem(pmDataIn, "SaveFiles", u"Сохранить вложения"_qs);
  pmDataIn->addSeparator();
  N21 = MenuItem(pmDataIn, "N21", u"Ответить отправителю"_qs);
  N22 = MenuItem(pmDataIn, "N22", u"Переслать"_qs);
  pmDataIn->addSeparator();
  pmMoveToFolder = MenuItem(pmDataIn, "pmMoveToFolder", u"Переместить в папку ..."_qs);
  pmCopyToFolder = MenuItem(pmDataIn, "pmCopyToFolder", u"Копировать в папку ..."_qs);
  pmCopyToFolder->setVisible(false);
  pmDelete = MenuItem(pmDataIn, "pmDelete", u"Удалить"_qs);
  N70 = MenuItem(pmDataIn, "N70", u"Восстановить"_qs);
  pmMarkRead = MenuItem(pmDataIn, "pmMarkRead", u"Пометить как прочитанное"_qs);
  pmMarkNotRead = MenuItem(pmDataIn, "pmMarkNotRead", u"Пометить как непрочитанное"_qs);
  N78 = MenuItem(pmDataIn, "N78", u"Не архивировать"_qs);
  N79 = MenuItem(pmDataIn, "N79", u"Архивировать"_qs);
  pmDataIn->addSeparator();
  pmAddRecipientToAB = MenuItem(pmDataIn, "pmAddRecipientToAB", u"Добавить отправителя в адресную книгу"_qs);

  pmDataHome = new QMenu(this);
  pmDataHome->setObjectName(u"pmDataHome"_qs);
  DownloadFile = MenuItem(pmDataHome, "DownloadFile", u"Получить файл(ы) из домашнего каталога"_qs);
  DelFile = MenuItem(pmDataHome, "DelFile", u"Удалить файл(ы) на сервере"_qs);
  N62 = MenuItem(pmDataHome, "N62", u"Отправить файл на доску объявлений"_qs);
  N65 = MenuItem(pmDataHome, "N65", u"Отправить запрос на получение файла"_qs);

  // Most of these actions are not kept in members; code that needs one has to look it up by its
  // object name.
  PopupMenu2 = new QMenu(this);
  PopupMenu2->setObjectName(u"PopupMenu2"_qs);
  MenuItem(PopupMenu2, "pmOpen", u"Окрыть"_qs, QKeySequence(u"Ctrl+O"_qs))->setVisible(false);
  QAction* home = MenuItem(PopupMenu2, "pmHomeRefresh", u"Обновить домашний каталог"_qs, QKeySequence(u"Ctrl+L"_qs));
  // The default action is drawn emphasised in the menu.
  PopupMenu2->setDefaultAction(home);
  MenuItem(PopupMenu2, "pmNewFolder", u"Создать папку ..."_qs)->setVisible(false);
  MenuItem(PopupMenu2, "pmRenameFolder", u"Переименовать ..."_qs)->setVisible(false);
  MenuItem(PopupMenu2, "pmDeleteFolder", u"Удалить"_qs, QKeySequence(Qt::Key_Delete))->setVisible(false);
  PopupMenu2->addSeparator();
  MenuItem(PopupMenu2, "pmNewMessage", u"Создать сообщение ..."_qs, QKeySequence(u"Ctrl+P"_qs));
  MenuItem(PopupMenu2, "pmReceive", u"Принять сообщения"_qs, QKeySequence(u"Ctrl+R"_qs));
  MenuItem(PopupMenu2, "pmSend", u"Отправить сообщения"_qs, QKeySequence(u"Ctrl+S"_qs));
  PopupMenu2->addSeparator();
  MenuItem(PopupMenu2, "pmArchive", u"Архивировать данные"_qs)->setVisible(false);
  MenuItem(PopupMenu2, "pmRestore", u"Восстановить из архива"_qs)->setVisible(false);
  MenuItem(PopupMenu2, "pmEmptyBin", u"Очистить корзину"_qs, QKeySequence(u"Shift+Del"_qs));
  MenuItem(PopupMenu2, "pmArchives", u"Управление архивами"_qs, QKeySequence(u"Ctrl+N"_qs));
  // Menus of the views keep their shortcuts to themselves: the main menu's
  // items carry the same keys.
  for (QAction* a : PopupMenu2->actions()) a->setShortcutContext(Qt::WidgetShortcut);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(u"PopupMenu1"_qs);
  PopupMenu1->addAction(u"Сохранить файл..."_qs)->setVisible(false);
  MenuItem(PopupMenu1, "pmSaveSelected", u"Сохранить выбранные файлы..."_qs, QKeySequence(u"Ctrl+Return"_qs));
  MenuItem(PopupMenu1, "pmOpenAttachment", u"Открыть"_qs, QKeySequence(u"Ctrl+O"_qs));
  // With this context a key answers only while the menu itself has the focus, yet it is still
  // printed beside the item. The loop covers the actions present now, so items added later need
  // the same setting.
  for (QAction* a : PopupMenu1->actions()) a->setShortcutContext(Qt::WidgetShortcut);

  pmHint = new QMenu(this);
  pmHint->setObjectName(u"pmHint"_qs);
  N69 = MenuItem(pmHint, "N69", u"Копировать в буфер обмена"_qs);

  // Right clicks open the menus unless FormActivate switched them off.
  auto popup = [](QWidget* view, QMenu* menu) {
    // The menu is the context object, so the connection ends with either the view or the menu and
    // the captured pointers are not used afterwards. The signal comes only from a view whose
    // policy is CustomContextMenu; for lvHint, ConnectMessageList sets that.
    QObject::connect(view, &QWidget::customContextMenuRequested, menu, [view, menu](const QPoint& at) {
      if (menu->isEnabled()) menu->popup(view->mapToGlobal(at));
    });
  };
  // The message list is absent here because its menu changes with the folder. ConnectMessageList
  // opens whatever lvDataPopup points to at that moment.
  popup(TreeView1, PopupMenu2);
  popup(ListView1, PopupMenu1);
  popup(lvHint, pmHint);
  // Comes last because it connects N76, the four view styles and N69, which are created above.
  ConnectMessageList();
}

// Intervals are in milliseconds, so 60000 is a minute and 3600000 an hour. The timers repeat until
// stopped, and those created with false wait for someone to start them.
void Tfrm_main::BuildTimers() {
  auto timer = [this](const char* name, int interval, bool enabled) {
    auto* t = new QTimer(this);
    t->setObjectName(QString::fromLatin1(name));
    t->setInterval(interval);
    // A started timer first fires after a full interval, and only once the event loop runs;
    // CertTimer therefore does nothing in the first hour.
    if (enabled) t->start();
    return t;
  };
  Timer1 = timer("Timer1", 60000, false);
  Timer2 = timer("Timer2", 60000, false);
  Timer3 = timer("Timer3", 1000, false);
  Timer_arch = timer("Timer_arch", 30000, false);
  CertTimer = timer("CertTimer", 3600000, true);
  Timer4 = timer("Timer4", 500, true);
  Timer5 = timer("Timer5", 180000, false);
  Timer6 = timer("Timer6", 120000, false);
}

void Tfrm_main::RegisterMainControls() {
  // The list names its element type because the controls have different classes, from which the
  // compiler could not deduce a common one.
  for (QWidget* w : std::initializer_list<QWidget*>{ReceiveMessageButton, SendMessageButton, tbPrepare, tbForward,
                                                    tbReply, ToolButton7, ToolButton8, ToolButton10, TreeView1,
                                                    lvData, ListView1, Panel5, Panel7})
    MainControls.Add(w);
  // A menu is registered through its action, the entry on the bar, since that is what has to be
  // greyed to block the whole menu.
  for (QMenu* m : {N11, mnFind, mnSettings, N10, N31}) MainControls.Add(m->menuAction());
  // The address is passed on, so MainControls has to stay alive as long as anything uses it.
  SetMainControls(&MainControls);
}
