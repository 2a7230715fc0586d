// The message preparation dialog "Подготовка сообщения": recipients,
// attachments and subject, and the commands that build the message into
// the Prepared folder and optionally send it at once. Everything the
// dialog holds and does lives in `prep` (exchange/create_message.h); the
// form shows it and forwards its handlers.
#pragma once
#include <QDialog>
#include <filesystem>
#include <functional>

#include "exchange/create_message.h"
#include "rules/dn_targets.h"

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;
class TExchangeEngine;
class Tfrm_ab;
class Tfrm_abadd;
class Tfrm_group;

class Tfrm_prepare : public QDialog, public IDnTarget, private IPrepareWindow {
  Q_OBJECT
 public:
  static constexpr int kHelpContext = 120;

  explicit Tfrm_prepare(TExchangeEngine& engine, QWidget* parent = nullptr);
  ~Tfrm_prepare() override;

  TMessagePreparation prep;
  // BoardMode lives in prep; the bulletin-board send sets it (and
  // prep.BoardName) only while it shows the dialog.
  bool& BoardMode = prep.BoardMode;

  QGroupBox* GroupBox1;        // "Кому"
  QTreeWidget* ListView2;      // recipients
  QToolButton* SpeedButton2;   // "Добавить получателя"
  QToolButton* SpeedButton1;   // "Адресная книга"
  QToolButton* SpeedButton3;   // "Удалить получателя"
  QGroupBox* GroupBox2;        // "Файлы на отправку"
  QTreeWidget* ListView1;      // attachments
  QPushButton* Button4;        // "Добавить"
  QPushButton* Button5;        // "Удалить"
  QLabel* Label1;              // free space
  QGroupBox* GroupBox3;        // "Тема"
  QPlainTextEdit* Memo1;       // subject
  QPushButton* Button3;        // "Подготовить"
  QPushButton* Button2;        // "Отправить"
  QPushButton* Button1;        // "Отмена"
  Tfrm_abadd* frm_abadd;

  // What the dialog borrows: the main window's list view (the rest of the
  // commands' window handling is the engine's SendWindow), the contact
  // picker and the address book behind "Адресная книга".
  IPrepareWindow* mainWindow = nullptr;
  Tfrm_group* picker = nullptr;
  Tfrm_ab* addressBook = nullptr;

  void FormShow();
  void FormClose();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void SpeedButton1Click();
  void SpeedButton2Click();
  void SpeedButton3Click();
  void ListView1DblClick();
  void Memo1Change();
  // Shows prep's lists and subject again (after a caller filled them).
  void Refill();

  // Hooks for the modal and outside parts; tests replace them.
  std::function<QStringList(const QString& folder)> chooseFiles;  // the file dialog
  std::function<int(Tfrm_abadd&)> runAddressee;
  std::function<bool(const std::filesystem::path&)> openPath;

  // IDnTarget: the recipient list, for the picker and the address book.
  bool TargetVisible() const override;
  bool TargetHolds(const std::string& dn) const override;
  void TargetAdd(const std::string& dn) override;
  void TargetClear() override;

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // IPrepareWindow, for prep's command sequences.
  bool PreparedSelected() const override;
  void UpdateListView(int page) override;
  void SetDialogVisible(bool visible) override;

  void ApplyEnabling();
  void ShowRecipients();
  void ShowAttachments();
  void Warn(const std::string& text);
  void Run(bool send);

  TExchangeEngine& engine_;
};
