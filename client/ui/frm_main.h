// The client's main window (form frm_main): made of panes (the folder
// tree, the message list with its filter panel, the attachment list, the
// session log), with the menus, toolbar, status bars, timers and the wiring
// between panes, the message store and the exchange engine. It owns the
// run's settings object, logger host and exchange engine; the engine's
// shared objects are reachable under the window's member names. The window
// is the engine's, the gateway's and the traffic strip's interface to the
// screen; the store's run view and observer map onto the panes
// (ui/main_store_view.h).
#pragma once
#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exchange/archive_link.h"
#include "exchange/cert_answer_host.h"
#include "exchange/create_message.h"
#include "exchange/exchange_engine.h"
#include "exchange/exchange_scheduler.h"
#include "exchange/headless_ui.h"
#include "exchange/receive_run.h"
#include "exchange/send_run.h"
#include "exchange/service_request.h"
#include "foundation/main_window_helpers.h"
#include "foundation/sqlite.h"
#include "foundation/traffic.h"
#include "foundation/vector_tree.h"
#include "platform/window_messages.h"
#include "rules/ab_request.h"
#include "ui/attachments_pane.h"
#include "ui/filter_panel.h"
#include "ui/folder_tree_pane.h"
#include "ui/main_controls.h"
#include "ui/main_sign_window.h"
#include "ui/message_list_view.h"
#include "ui/session_log_pane.h"
#include "ui/status_panels.h"

class QSocketNotifier;
class TMainStoreView;
class TPRegScope;
class TServs;
class Tfrm_prepare;
class TfrmRequest;
class Tfrm_ab;

// The close action of the close event: the handler sets it to none when it
// refuses.
enum class TCloseAction { None, Hide, Free, Minimize };

class Tfrm_main : public QMainWindow,
                  public IExchangeUi,
                  public IMessageListWindow,
                  public ILogPane,
                  public ITrafficStrip,
                  public ISendWindow,
                  public IReceiveWindow,
                  public IPrepareWindow,
                  public IServiceRequestWindow {
  Q_OBJECT

 public:
  // The constructor's steps (settings object, work folders, logger,
  // command line), then the creation handler FormCreate.
  explicit Tfrm_main(QWidget* parent = nullptr);
  ~Tfrm_main() override;

  // ---- Events of the form ----
  void FormCreate();
  void FormShow();
  void FormActivate();
  void FormClose(TCloseAction& action);
  // The window's receiver of WM_COPYDATA texts (at most 255 bytes looked at).
  uint32_t RecvMessage(std::string_view text);
  // The archive-manager link (frm_main_archive.cpp): the 30-second tick,
  // one clear-job file, the status repaint, "Запустить архиватор" and
  // "Управление архивами", the hidden "Создать новый архив".
  void Timer_archTimer();
  bool SyncArch(const std::string& path);
  void Timer4Timer();
  void N50Click();
  void N46Click();
  TArchiveLink& ArchiveLink() { return *archive_link_; }
  // The close that a termination request (SIGTERM) runs: the close's steps
  // without the user's question.
  void CloseForTermination();
  void Splitter1Moved();
  void Splitter2Moved();
  // Frees the home-directory rows and drops the list's references to them.
  void ClearList();
  // The message list lets go of the tree's folders and rows (before the
  // tree goes).
  void DetachList();
  void LockDB() { Engine.LockDB(); }
  void UnlockDB() { Engine.UnlockDB(); }

  // ---- Message list (lvData; frm_main_list.cpp) ----
  // The folder whose node the tree's current item carries; null without one.
  TVectorTreeStruct* SelectedFolder() const;
  // Leaving and selecting a folder: the list's part of it.
  void TreeView1Changing();
  void TreeView1Change();
  void ShowCont(TVectorTreeStruct* folder, int page);
  void UpdateListView(int page) override;
  void lvDataColumnClick(int tag);
  void lvDataColumnDragged();
  void SaveColumnWidths() override;
  // Moves the columns into the folder's stored order and gives them its
  // stored widths.
  void ApplyColumnLayout(TVectorTreeStruct* folder);
  void SetColumnImageList(int index, bool show, int direction);
  void OnNotify();  // the sort arrow follows SortColumn
  void lvDataChange();
  // true when the key was handled.
  bool lvDataKeyDown(int key, Qt::KeyboardModifiers modifiers);
  void lvDataContextPopup();
  void pmDataInPopup();
  void N76Click();  // "Копировать референс"
  void errLabelClick();
  void pvIcon1Click();
  void pvSmallIcon1Click();
  void pvList1Click();
  void pvReport1Click();
  int GetIconIndex(const std::string& file_name) const;
  // Lists the home directory or the selected board into HomeList with the
  // listing's columns; true when the listing completed (frm_main_home.cpp).
  virtual bool LoadHomeCat();
  // ---- Home directory and boards (frm_main_home.cpp) ----
  // Lists the boards below the selected "Доски объявлений" (once a run).
  void LoadDesktopFolders();
  void DownloadFileClick();  // "Получить файл(ы) из домашнего каталога"
  void DelFileClick();       // "Удалить файл(ы) на сервере"
  // Deletes the selected listing rows on the server, then lists again.
  void DeleteFromServer();
  void N62Click();  // "Отправить файл на доску объявлений"
  // The request for a file of a board (board, file name) that the update
  // dialog sends: SendDesktopRequest unless a test replaces it.
  std::function<void(const std::string& board, const std::string& file_name)> DesktopRequest;
  // The hidden hint list.
  void lvHintColumnClick(int column);
  int lvHintCompare(QTreeWidgetItem* a, QTreeWidgetItem* b) const;
  void OnHintNotify();
  void N69Click();  // "Копировать в буфер обмена"
  // pmDataIn's "Дополнительная информация" and the hidden signature items
  // "Поставить подпись", "Проверить подпись" (SignInfo) and "Добавить
  // подпись" (frm_main_help_sign.cpp).
  void N55Click();
  void N71Click();
  void N72Click();
  void N73Click();
  void SignInfo();
  // The signature commands on the current gateway; null without one.
  TSignCommands* SignCommands();
  // The application's help handler: command 8 asks for the context's page.
  void FormHelp(int command, int context);
  // The popup the message list carries now (pmDataIn, pmDataHome or none).
  QMenu* lvDataPopup = nullptr;

  // ---- Filter panel and find (frm_main_find.cpp) ----
  // The filter panel's controls for a folder role (-1: the last one).
  void UpdateFilterControls(int role);
  void N57Click();  // "Поиск"
  void N58Click();  // "Повторный поиск"
  // The text looked for (upper-cased unless case counts) and the row the
  // next search starts at.
  std::string FindPattern;
  int FindRow = 0;

  // ---- Folder tree (TreeView1; folder_tree_view.cpp) ----
  void TreeView1DblClick();
  // True when the key was handled (F5 reloads the folder).
  bool TreeView1KeyDown(int key);
  bool RichEdit11KeyDown(int key) { return TreeView1KeyDown(key); }
  void TreeView1Click() {}
  // True when the item's folder is drawn bold.
  bool TreeView1CustomDrawItem(const QTreeWidgetItem* item) const;
  void PopupMenu2Popup();
  void N34Click();  // "Создать папку ..."
  void N35Click();  // "Переименовать ..."
  void N36Click();  // "Удалить"
  void N42Click();  // "Обновить домашний каталог"

  // ---- Attachments (ListView1; attachments_view.cpp) ----
  void lvDataSelectItem();
  void ListView1DblClick();
  void N66Click();  // "Открыть"
  void N49Click();  // "Сохранить выбранные файлы..."
  void pmSaveAttachClick();
  void PopupMenu1Popup();
  bool ListView1KeyDown(int key, Qt::KeyboardModifiers modifiers);
  void pmAddRecipientToABClick();
  // The record of the selected row that has the focus (else the first).
  TRecord* SelectedRecord() const;
  // Fills the attachment list with message id's attachments of a folder
  // when one message is selected.
  void ShowAttachmentRows(TVectorTreeStruct* folder, uint32_t id);
  // "Удалить" on the list: the store deletes the selected messages, the
  // list selects the row it answers.
  void DeleteSelectedMessages();
  // "Пометить как прочитанное" and "... непрочитанное" on the selection.
  void pmMarkReadClick();
  void pmMarkNotReadClick();
  // The shown folder with the list's selected rows, for the store.
  TStoreSelection StoreSelection() const;

  // ---- Stored-message commands (frm_main_store_commands.cpp) ----
  void pmDeleteClick();        // "Удалить", then the list has the focus
  void N70Click();             // "Восстановить"
  void pmMoveToFolderClick();  // "Переместить в папку ..."
  void N78Click();             // "Не архивировать"
  void N79Click();             // "Архивировать"
  void N47Click();             // "Упаковать таблицы"
  void N40Click();             // the tree's "Очистить корзину"

  // ---- Exchange commands and timers (frm_main_exchange.cpp) ----
  // The toolbar's and menus' commands, forwarded to the engine.
  void ReceiveMessageButtonClick();  // "Принять"
  void SendMessageButtonClick();     // "Отправить"
  void tbPrepareClick();             // "Подготовить"
  void N74Click();                   // "Загрузить"
  // "Ответить" and "Переслать": a new message in the preparation dialog
  // from the selected one, which is marked answered or forwarded on OK
  // (frm_main_reply.cpp).
  void tbReplyClick();
  void tbForwardClick();
  // "Остановить", the automatic exchange's toggles, ticks, one-second
  // scheduler and hourly check, and "Синхронизация сообщений": the
  // scheduler's (frm_main_schedule.cpp).
  void Button1Click();
  void ToolButton7Click();  // "Рассылка"
  void ToolButton8Click();  // "Прием"
  void Timer1Timer();
  void Timer2Timer();
  void Timer3Timer();
  void CertTimerTimer();
  void N75Click();
  // Whether the automatic send has anything to do.
  bool HaveWorkToSend();
  // Both automatic modes switched as the toggles would, without the
  // settings apply and the save (the caller's).
  void SetAutoModes(bool send, bool receive);
  TExchangeScheduler& Scheduler();
  // The preparation dialog of the run (the program entry's form, or one of
  // the window's own when the window was made without the entry).
  Tfrm_prepare* PrepareForm();

  // ---- ISendWindow ----
  void RepaintViews() override;
  bool CertificateUnusable() override;
  void ShowPrepareDialog() override;
  // ---- IHandRunWindow (both runs) ----
  void HandRunStarted(bool stoppable) override;
  void HandRunEnded(bool reload) override;
  // ---- IReceiveWindow ----
  std::vector<TSortRuleView> SortRules() const override;
  std::vector<int> SelectedListRows() const override;
  std::vector<std::string> ChoosePackageFiles() override;
  void ShowUpdateDialog() override;  // Tfrm_update, modally
  // The centre's service replies (frm_main_replies.cpp).
  void ImportBook(std::unique_ptr<TRecord> record) override;
  void workStateResp(const std::vector<std::string>& names, TRecord& record) override;
  void ApplyUpdate(const std::vector<std::string>& names, TRecord& record) override;
  // The selected row of the list that comes first, -1 without one; the
  // rows the list has; selecting one alone (with its attachments).
  int SelectedListIndex() const;
  int ListItemCount() const;
  void SelectListItem(int row);
  // TreeView1 repainted and the selected folder's list rebuilt.
  void ReloadSelectedFolder();
  // The open dialog of "Загрузить" (program paths; none when cancelled);
  // tests replace it.
  std::function<std::vector<std::string>()> choosePackageFiles;
  // ---- IPrepareWindow ----
  bool PreparedSelected() const override;
  void SetDialogVisible(bool) override {}

  // ---- Service requests (frm_main_requests.cpp) ----
  void N54Click();  // "Запросы"
  void N77Click();  // "Запрос состояния доставки"
  void N65Click();  // "Отправить запрос на получение файла"
  void N67Click();  // "Запрос на обновление ПО"
  // The request for a file of a bulletin board (the engine's).
  void SendDesktopRequest(const std::string& board, const std::string& file);
  void SendServiceRequest(bool queued) { Engine.SendServiceRequest(queued); }
  // The request dialog: the program entry's form, or the window's own.
  TfrmRequest* RequestForm();
  // Shows the dialog modally; tests replace it.
  std::function<int(TfrmRequest&)> runRequestDialog;
  // The address book's request from the server through this window.
  void BindAddressBook(Tfrm_ab& book);
  // ---- IServiceRequestWindow ----
  int RequestDialogKind() override;
  void SetRequestDialogKind(int kind) override;
  int RunRequestDialog(int& kind, TRequestValues& values) override;
  void RefreshShownFolder() override { TreeView1Change(); }
  void ReplaceLastPaneLine(const std::string& text) override;
  void DeleteLastPaneLine() override;
  // The request packages' registration, moves, fetches and delivery
  // state are the engine's (TEngineRequestWindow on its store); their
  // boxes come to this window as IExchangeUi, the refresh as above.

  // ---- Settings export and import (frm_main_settings_transfer.cpp) ----
  void N59Click();  // "Экспорт настроек"
  void N60Click();  // "Импорт настроек"
  // The import's guards, open dialog and run; main: the main window's
  // command (with the hive-file step). False when a guard or the dialog
  // stopped it before it began.
  bool ImportSettings(bool main);
  // The save or open dialog of a ".dat" file: a program path, empty when
  // cancelled. Tests replace it.
  std::function<std::string(bool save)> chooseSettingsFile;

  // ---- Small menu handlers ----
  void N1Click();   // "Выход"
  void N6Click();   // "О программе"
  void N7Click();   // "Прокси"
  void N8Click();   // "Настройки программы"
  void mmABClick(); // "Адресная книга"
  void N32Click();  // "Протоколы работы"
  void F11Click();  // "Содержание F1"
  void N25Click();  // "Автоматическая сортировка входящих сообщений"
  void N43Click();  // "Автоматическая рассылка сообщений"
  void N9Click();   // "Автоматическая фильтрация входящих сообщений"
  void N51Click();  // "Трафик"
  void N52Click();  // "Настройки трафика"

  // ---- IGatewayUi ----
  void ShowMessage(const std::string& text) override;
  void WritePane(TColor color, int style, const std::string& text) override;
  void SetErrorCaption(const std::string& text) override;
  void SetErrorHint(const std::string& text) override;
  void SetProgressMax(int max) override;
  int ProgressMax() const override;
  void SetProgress(int value) override;
  void SetTransferText(const std::string& text) override;
  bool StopRequested() const override { return State.StopRequested; }
  void ClearStopRequested() override { State.StopRequested = false; }
  void Pump() override;
  // ---- IExchangeUi ----
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  void SetErrLabel(const std::string& text, TColor color) override;
  void SetErrLabelHint(const std::string& text) override;
  void SetArchiveGauge(bool visible, int position, int maximum) override;
  void SetStatusText(TStatusBar bar, int panel, const std::string& text) override;
  void ShowRunPage(int page) override;
  void SetMessageListOffered(bool visible) override;
  void EnableMainControls(bool enabled) override;
  // The certificate lines and the automatic-exchange switches
  // (frm_main_cert_lines.cpp).
  void SetCertLine(int label, const std::string& text, bool red) override;
  void StopAutoSend() override;
  void StopAutoReceive() override;
  // ---- IMessageListWindow ----
  TSearchPanel SearchPanel() const override;
  int SortDirection() const override { return SortDescending; }
  int CurrentPage() const override { return State.CurrentPage; }
  void SetCurrentPage(int page) override { State.CurrentPage = page; }
  int PageButtonCount() const override { return static_cast<int>(PageButtons.size()); }
  IPageButton* PageButton(int index) override;
  IPageButton* CreatePageButton(const std::string& caption, int tag, int left, int top, int width,
                                int height) override;
  void SetErrLabel(const std::string& caption) override { SetErrLabel(caption, clBlack); }
  void RefreshList(int page) override;
  // ---- ILogPane (RichEdit1) ----
  int LogPaneLineCount() const override { return RichEdit1->LogPaneLineCount(); }
  void DeleteFirstLogPaneLines(int count) override { RichEdit1->DeleteFirstLogPaneLines(count); }
  void AppendLogPaneLine(std::string_view text, TColor color, int style) override {
    RichEdit1->AppendLogPaneLine(text, color, style);
  }
  // ---- ITrafficStrip (Panel3) ----
  void ShowTrafficStrip(const std::string& used, bool limit_on, const std::string& limit) override;

  // ---- Shared state ----
  MainState State;
  TExchangeEngine Engine;
  std::unique_ptr<TCArch>& Arch = Engine.Arch;
  std::unique_ptr<Tsqlite>& Sqlite = Engine.Sqlite;
  std::unique_ptr<Tsqlite>& Sqlite2 = Engine.Sqlite2;
  std::unique_ptr<TVectorTree>& Tree = Engine.Tree;
  std::vector<std::unique_ptr<THomeTbl>>& HomeList = Engine.HomeList;
  std::vector<TUpdList>& UpdateList = Engine.UpdateList;
  std::vector<TUpdList>& VersionList = Engine.VersionList;
  std::unique_ptr<TServs> Servs;
  // The HTML Help entry point: there is no such module here, so it stays
  // null; the help service (ui/help_service.h) shows the topics instead.
  void* HtmlHelpEntry = nullptr;
  bool& Ready = State.Ready;
  bool& Busy = State.Busy;
  bool& SendPending = State.SendPending;
  bool& RecvPending = State.RecvPending;
  bool& SendYielded = State.SendYielded;
  bool& RecvYielded = State.RecvYielded;
  bool& ArchRunning = State.ArchRunning;
  bool& CertRequestQueued = State.CertRequestQueued;
  bool& UpdatesArrived = State.UpdatesArrived;
  int& SendCountdown = State.SendCountdown;
  int& RecvCountdown = State.RecvCountdown;
  TArchiveStatus& ArchiveStatus = State.ArchiveStatus;
  int SortColumn = 0;       // tag of the column the message list is sorted by
  int SortDescending = 0;   // 1: descending
  int& sortDirection = SortDescending;
  int HintSortColumn = 0;   // of the hidden hint list
  int HintSortDescending = 0;
  int HelpContext = 10;

  // ---- The panes ----
  TFolderTreePane* FolderTree() const { return TreeView1; }
  TMessageListView* MessageList() const { return lvData; }
  TAttachmentsPane* AttachmentList() const { return ListView1; }
  TSessionLogPane* SessionLog() const { return RichEdit1; }
  TFilterPanel* FilterPanel() const { return Panel5; }

  // ---- Controls (the design's names) ----
  QToolBar* ToolBar1;
  QToolButton *ReceiveMessageButton, *SendMessageButton, *tbPrepare, *tbForward, *tbReply;
  QToolButton *ToolButton7, *ToolButton8, *ToolButton10;
  QFrame* pnNote;
  QLabel *lbNote, *Label9, *Label10;
  QFrame* Panel1;
  QLabel *errLabel, *errLabel1;
  QFrame* Panel3;
  QLabel *Label3, *Label4, *lbTrafficSlash;
  QFrame* pnTree;
  QSplitter* Splitter1;
  QFrame *pnMain, *pnLV;
  QSplitter* Splitter2;
  QTabWidget* PageControl1;
  QWidget *TabSheet1, *TabSheet2;
  QFrame* Panel7;
  QScrollArea* ScrollBox1;
  QPushButton* Button1;
  TStatusPanels* StatusBar2;
  QFrame* pnHint;
  QTreeWidget* lvHint;
  QPlainTextEdit* mHint;
  QFrame *pnInfo, *pnInfoHead;
  QLabel* lbInfo;
  TStatusPanels* StatusBar1;
  QProgressBar* TransferGauge = nullptr;
  QProgressBar* ArchiveGauge = nullptr;
  QTimer *Timer1, *Timer2, *Timer3, *Timer_arch, *CertTimer, *Timer4, *Timer5, *Timer6;
  // Menus and their items.
  QMenu *N11, *mnFind, *mnSettings, *N10, *N31;
  QAction *mnReceive, *mnPrepare, *mnSend, *N74, *N67, *mnCertRequest, *N54, *mnForward, *mnReply, *N1;
  QAction *N57, *N58, *mnExchange, *mnClient, *mnServer, *N7;
  QAction *N8, *N59, *N60, *N52, *mmAB, *N51, *N32, *N25, *N9, *N43, *N46, *N50, *N47, *N75;
  QAction *F11, *N6;
  QMenu *pmView, *pmDataIn, *pmDataHome, *PopupMenu2, *PopupMenu1, *pmHint;
  QAction *pvIcon1, *pvSmallIcon1, *pvList1, *pvReport1;
  // pmDataIn
  QAction *N76, *N55, *N77, *SaveFiles, *N21, *N22, *pmMoveToFolder, *pmCopyToFolder, *pmDelete, *N70;
  QAction *pmMarkRead, *pmMarkNotRead, *N78, *N79, *pmAddRecipientToAB;
  // pmDataHome
  QAction *DownloadFile, *DelFile, *N62, *N65;
  QAction* N69;  // pmHint
  // The main menu's "Переслать" and "Ответить".
  QAction*& N17 = mnForward;
  QAction*& N18 = mnReply;
  // PopupMenu2 and PopupMenu1
  QAction *N38 = nullptr, *N15 = nullptr, *N40 = nullptr, *pmTree = nullptr, *N42 = nullptr, *N64 = nullptr;
  QAction *N34 = nullptr, *N35 = nullptr, *N36 = nullptr, *N48 = nullptr, *N49 = nullptr, *N66 = nullptr;
  QAction*& pmSaveAttach = SaveFiles;
  std::vector<std::unique_ptr<IPageButton>> PageButtons;
  TMainControls MainControls;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  friend class TMainSignWindow;
  // F1 and the signature items of the message list (frm_main_help_sign.cpp).
  void ConnectHelpAndSign();
  // The filter panel's requests and the find commands.
  void ConnectFilterAndFind();
  // Looks from FindRow on and selects the first row that matches.
  void FindFromRow();
  void ConnectArchiveLink();
  // pmDataHome's entries and the board-file request's placeholder.
  void ConnectHomeDirectory();
  std::unique_ptr<IArchiveLinkWindow> arch_timer_;
  std::unique_ptr<TArchiveLink> archive_link_;
  std::unique_ptr<TMainSignWindow> sign_window_;
  std::unique_ptr<TSignCommands> sign_commands_;
  TfrmRequest* own_request_form_ = nullptr;  // a child of the window
  std::unique_ptr<IRevState> ab_rev_state_;
  std::unique_ptr<IRequestSender> ab_request_sender_;
  const TCArch* sign_arch_ = nullptr;
  // The panes, under the design's names: the folder tree, the message
  // list, the attachment list, the session log and the filter panel.
  TFolderTreePane* TreeView1 = nullptr;
  TMessageListView* lvData = nullptr;
  TAttachmentsPane* ListView1 = nullptr;
  TSessionLogPane* RichEdit1 = nullptr;
  TFilterPanel* Panel5 = nullptr;
  void BuildLayout();
  void BuildToolBar();
  void BuildNoteStrip();
  QWidget* BuildListPage();
  void BuildInfoPanel();
  void BuildStatusBars();
  void BuildMenus();
  void BuildPopupMenus();
  void ConnectMessageList();
  void ConnectFolderTree();
  void ConnectAttachments();
  void ConnectExchange();
  void ConnectRequests();
  void ConnectStoreCommands();
  // The automatic exchange on the window's timers and toggles.
  friend class TMainScheduleHost;
  void ConnectSchedule();
  std::unique_ptr<IScheduleHost> schedule_host_;
  std::unique_ptr<TExchangeScheduler> scheduler_;
  std::unique_ptr<Tfrm_prepare> own_prepare_;
  // The two certificate refusals (revoked or expired, new ones pending).
  bool GuardCertificates();
  // The save folder chosen from LSPath, stored and ending in "\"; empty
  // when the user cancelled.
  std::string ChooseSaveFolder();
  std::unique_ptr<TMainStoreView> store_view_;
  // The run by hand: how deep commands nest, the row remembered by the
  // outermost, and whether each may be stopped.
  int hand_runs_ = 0;
  int hand_row_ = -1;
  std::vector<bool> hand_stoppable_;
  // Selecting a folder in TreeView1 runs TreeView1Changing and
  // TreeView1Change from here on (after the start-up's own selection).
  void ConnectTreeSelection();
  // Sets the list's item count, keeping the selection of rows that remain.
  void SetListCount(int count);
  // Fills the list by the folder's treestate (message records, listing,
  // summary, boards or nothing); reapply_home_sort (a rebuild rather than
  // a selection) sorts a new listing again and lists no boards.
  void ShowFolderContents(TVectorTreeStruct* folder, int page, bool reapply_home_sort);
  // Empties the list, its columns and popup, the attachment list, and
  // disables the reply and forward commands.
  void ResetList();
  // True while the folder is still a node of the model.
  bool FolderAlive(const TVectorTreeStruct* folder) const;
  bool applying_columns_ = false;
  void BuildTimers();
  void RegisterMainControls();
  void Construct();
  void LoadArchives();
  void ArmExchangeTimers();
  void RestoreFilterPanel();
  void OpenWindowEndpoint();
  // A form that the program entry created, by its object name; null when
  // the form does not exist (yet).
  QWidget* Form(const char* name) const;
  void ShowModalForm(const char* name);
  // The guards of the commands, in the order they test; each shows its box.
  bool GuardReady();
  bool GuardNewCerts();
  bool GuardArchRunning();
  // tbReply/tbForward, mnReply/mnForward and N21/N22 to their commands.
  void ConnectReplyForward();
  // The refusals and the identity checks both commands make first; the
  // selected message and its folder when the command goes on.
  bool ReplyForwardGuards(bool reply, TVectorTreeStruct*& folder, TRecord*& record);
  bool GuardBusy();

  std::unique_ptr<TPRegScope> settings_;
  std::unique_ptr<TTraffic> traffic_;
  platform::WindowEndpoint endpoint_;
  std::unique_ptr<QSocketNotifier> endpoint_notifier_;
  bool shown_ = false;
  bool closed_ = false;
  bool closing_ = false;
  int gauge_max_ = 100;  // TransferGauge's maximum before the gauge exists
  bool skip_question_ = false;
};

// The main window of the run; null before it is created and after it went.
extern Tfrm_main* frm_main;
