// The archive manager's main window "Pelmora 5 Archivator": the settings
// summary, the run's counters, progress and log, the archive lists with
// their details, and the tray icon. It receives its own UI texts and the
// client's commands as window messages.
#pragma once
#include <QMainWindow>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archiver/engine/arch_list.h"
#include "archiver/engine/arch_settings.h"
#include "archiver/engine/arch_threads.h"
#include "archiver/engine/arch_ui.h"
#include "platform/window_messages.h"

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace archiver {

class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  // `program_folder`: the folder of the program file (LocalPath); the
  // settings object is made here, the window endpoint opened.
  explicit TForm1(const std::filesystem::path& program_folder, QWidget* parent = nullptr);
  ~TForm1() override;

  // The start-up steps: memory report, first log lines, settings summary
  // and archive lists.
  void FormCreate();
  // The advice to detach archives when two or more are attached.
  void FormActivate();

  // One received text (UI text or client command); at most 255 bytes count.
  uint32_t OnCopyData(std::string_view text);
  void RefreshSettings();
  void RefreshArchList();

  // Tray and close.
  void TrayIcon1Click();
  void N4Click();   // "Открыть"
  void N10Click();  // "Выход"
  void PopupMenu1Popup();

  void ListView1SelectItem(QTreeWidget* list);
  void BitBtn2Click();  // "    Настройки"
  void ShowProps();
  void Button6Click();  // "Очистить экран"
  void BitBtn1Click();  // "  Создать архив": the manual run
  void Button2Click();  // "Подключить архив ->"
  void Button3Click();  // "<- Отключить архив"
  void Button4Click();  // "Загрузить файл архива"
  void Button7Click();  // "Убрать из списка"

  // What FormCreate gives the worker threads (tests replace the run).
  ArchThreadOptions threadOptions;
  // Asks for the manual run's name; by default the name input box.
  std::function<bool(QString& name)> askArchName;
  // Asks for a container file to load; by default the open dialog.
  std::function<bool(QString& path)> askArchFile;
  // The worker threads, once FormCreate started them.
  TArchThreads* Threads() { return threads_.get(); }

  TPReg& Settings() { return *settings_; }
  ArchWindow& UiWindow() { return *ui_window_; }
  // An archive run is active (the archive thread's handle is set).
  bool RunActive() const { return run_active_ || (threads_ && threads_->RunActive()); }
  void SetRunActive(bool active) { run_active_ = active; }
  // True once a close went through: the program ends.
  bool Ended() const { return ended_; }
  // Called when the program ends; quits the application by default.
  std::function<void()> onEnd;
  const std::vector<TArchItem>& AllItems() const { return all_; }
  const std::vector<TArchItem>& AttachedItems() const { return attached_; }
  const std::filesystem::path& ProgramFolder() const { return program_folder_; }

  // Page "Процесс архивации".
  QTabWidget* PageControl1;
  QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label37, *Label38, *Label8, *Label7;
  QLabel *Label25, *Label33, *Label27, *Label30, *Label36, *Label28, *Label31;
  QProgressBar* ProgressBar1;
  QTextEdit* RichEdit1;
  // Page "Список архивов".
  QTreeWidget* ListView1;  // "Все архивы"
  QTreeWidget* ListView2;  // "Подключенные архивы"
  QPushButton* Button2;    // "Подключить архив ->"
  QPushButton* Button3;    // "<- Отключить архив"
  QPushButton* Button4;    // "Загрузить файл архива"
  QPushButton* Button7;    // "Убрать из списка"
  // Details: name, file, start, end, size, count, connected.
  QLabel *InfoName, *InfoFile, *InfoStart, *InfoEnd, *InfoSize, *InfoCount, *InfoConnected;
  // Bottom.
  QLabel* Label10;
  QPushButton* BitBtn1;  // "  Создать архив"
  QPushButton* BitBtn2;  // "    Настройки"
  QPushButton* Button6;  // "Очистить экран"
  QSystemTrayIcon* TrayIcon1;
  QMenu* PopupMenu1;
  QAction* N4;
  QAction* N10;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildLayout();
  void OpenWindowEndpoint();
  void ApplyMessage(int color, int style, const std::string& text);
  void ApplyGuiState(int state);
  QLabel* LabelAt(int position);
  // The archive selected in a list, or nullptr.
  const TArchItem* Selected(QTreeWidget* list) const;
  void FillList(QTreeWidget* list, const std::vector<TArchItem>& items);
  void ClearDetails(const QString& text);
  void Restore();
  // Closing is refused (the window hides) while automatic archiving is on
  // or a run is active.
  bool MayEnd() const;

  std::filesystem::path program_folder_;
  std::unique_ptr<TPReg> settings_;
  platform::WindowEndpoint endpoint_;
  std::unique_ptr<QSocketNotifier> endpoint_notifier_;
  std::unique_ptr<EndpointArchWindow> ui_window_;
  std::unique_ptr<TArchThreads> threads_;
  std::vector<TArchItem> all_;       // behind ListView1's items, in order
  std::vector<TArchItem> attached_;  // behind ListView2's items
  bool run_active_ = false;
  bool ended_ = false;
};

}  // namespace archiver
