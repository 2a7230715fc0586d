// The about box "О программе...": the program's description and version
// and the library module the gateway loaded, read from the version notes
// our binaries carry.
#pragma once
#include <QDialog>
#include <filesystem>

class QLabel;
class QPushButton;
class QTreeWidget;
class TCArch;

class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kHelpContext = 111;

  // arch: the gateway, or null when there is none; program: the file whose
  // version the box shows (the running program by default).
  explicit TAboutBox(TCArch* arch, QWidget* parent = nullptr, std::filesystem::path program = {});

  QLabel* ProgramIcon;
  QLabel* lbAppName;
  QLabel* lbVersion;
  QTreeWidget* lvLibraries;  // "Библиотека", "Версия", "Описание", "Полный путь"
  QPushButton* OKButton;

  void FormCreate();

 private:
  TCArch* arch_;
  std::filesystem::path program_;
};
