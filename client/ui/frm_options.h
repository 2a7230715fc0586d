// The settings dialog "Настройки" (form frm_options): one account of
// data\uz.ini at a time with the shared proxy, mail and display settings.
// Created once, hidden, by the program entry; its creation reads the last
// account and applies it once. The apply itself is the headless
// TSettingsApply (exchange/settings_apply.h); the form gathers its
// controls into TOptionsValues and takes back what the apply changed.
#pragma once
#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exchange/settings_apply.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class QTimer;
class TUpDown;
class Tfrm_main;

class Tfrm_options : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kHelpContext = 113;

  // Builds the form and runs its creation (the load and the start-up
  // apply).
  explicit Tfrm_options(Tfrm_main& main, QWidget* parent = nullptr);
  ~Tfrm_options() override;

  // ---- Handlers ----
  void FormCreate();
  void FormShow();
  void ComboBox1Select();
  void cbContSelect();
  void SpeedButton3Click();
  void SpeedButton4Click();
  void cbProxyTypeCloseUp();
  void cbProxyAuthClick();
  void CheckBox1Click();
  void CheckBox2Click();
  void cbPaginateClick();
  void edSSTimeChange();
  void edUCTimeChange();
  void edUCTimeExit();
  // The apply; the mode stands for the sender of the original handler.
  void Button1Click(TApplyMode mode = TApplyMode::Interactive);
  void Button2Click();
  // "Импорт настроек": the import without the hive-file step, then the
  // dialog shows the reloaded settings.
  void Button3Click();
  // The close check; false keeps the dialog open (and ends the program).
  bool FormClose();
  // The help context of the page in front.
  int PageHelpContext() const;

  // The automatic modes switched off by the certificate state.
  void UncheckAutoSend();
  void UncheckAutoReceive();

  // The controls as the apply takes them, and back.
  TOptionsValues Values() const;
  void SetValues(const TOptionsValues& v);

  // Hooks; tests replace them.
  std::function<void(const std::string&)> showMessage;  // plain message box
  std::function<void()> terminateApp;                   // ends the program
  // Sends a command to the archive manager (finding or starting it).
  std::function<void(const std::string&)> archiverSend;

  // ---- Controls (the design's names) ----
  QTabWidget* PageControl1;
  QWidget *TabSheetUser, *TabSheetConn, *TabSheetStore, *TabSheetExchange, *TabSheetProxy, *TabSheetMail,
      *TabSheetMore;
  QPushButton *Button1, *Button2, *Button3;
  QComboBox *ComboBox1, *cbCont, *ComboBox2, *ComboBox3, *ComboBox4;
  QToolButton *SpeedButton3, *SpeedButton4;
  QComboBox* ComboBox6;
  QLineEdit *edSWait, *edLWait, *Edit3;
  TUpDown *UpDown4, *UpDown5;
  QCheckBox *CheckBox4, *CheckBox8;
  QComboBox *cbSSAdress, *cbSSPort, *cbCRL, *cbNC, *ComboBox5;
  QLineEdit *edSSTime, *edUCTime;
  TUpDown *UpDown3, *UpDown6;
  QLabel *lbNC;
  QCheckBox *CheckBox5, *CheckBox6, *CheckBox9;
  QCheckBox *CheckBox1, *CheckBox2, *CheckBox3, *CheckBox7, *CheckBox10;
  QLineEdit *Edit1, *Edit2, *Edit4;
  TUpDown *UpDown1, *UpDown2, *UpDown7;
  QLabel *Label1Unit, *Label2Unit;
  QComboBox *cbProxyType, *cbProxyIP, *cbProxyPort;
  QLabel *lbProxyIP, *lbProxyPort, *lbProxyNotUse, *lbProxyUser, *lbProxyPass;
  QLineEdit *edProxyNotUse, *edProxyUser, *edProxyPass;
  QCheckBox* cbProxyAuth;
  QCheckBox* cbMail;
  QLineEdit *edMAccount, *edMRecipient;
  QComboBox* cbSizeView;
  QCheckBox* cbPaginate;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void BuildLayout();
  void Connect();
  // The lists and fields that creation and showing load alike.
  void LoadLists(bool withHistory);
  Tfrm_main& main_;
  std::unique_ptr<ISettingsApplyWindow> window_;
  std::unique_ptr<TSettingsApply> apply_;
  TOptionsValues* applying_ = nullptr;  // the values of a running apply
  QTimer* deferred_ = nullptr;          // waits for a run to free the gateway
  bool shownOnce_ = false;
};
