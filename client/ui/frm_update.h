// The update dialog "Список доступных обновлений": the components the
// server's update list offers against the installed versions, the newer
// ones preselected; for each chosen component the file is looked up on the
// update board and then requested from it.
#pragma once
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "exchange/home_tbl.h"

class QListWidget;
class QPushButton;
class TExchangeEngine;

// One offered component's item: checked, and whether it can be checked.
struct TUpdateChoice {
  bool checked = false;
  bool enabled = true;
};

// The preselection of the offered components against the installed ones:
// an installed component of the same name (case counts) with a smaller
// last dotted number is checked, one with the same or a larger number is
// unchecked and disabled; a version without "." on either side is checked;
// a component not installed stays unchecked and enabled.
std::vector<TUpdateChoice> PreselectUpdates(const std::vector<TUpdList>& offered,
                                            const std::vector<TUpdList>& installed);

// The request for a file of a board (board, file name).
using TDesktopRequest = std::function<void(const std::string& board, const std::string& file_name)>;

class Tfrm_update : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kHelpContext = 122;

  // Lists the engine's UpdateList against its VersionList (FormCreate).
  Tfrm_update(TExchangeEngine& engine, TDesktopRequest request, QWidget* parent = nullptr);

  QListWidget* CheckListBox1;
  QPushButton* Button2;  // "Отправить запрос"
  QPushButton* Button1;  // "Закрыть"

  void FormCreate();
  // "Отправить запрос" is enabled exactly while an item is checked.
  void CheckListBox1Click();
  // Requests the checked updates that are on the update board, then closes.
  void Button2Click();
  void Button1Click();
  // True when the board holds a file of exactly that name.
  bool FindOnBoard(const std::string& board, const std::string& file_name);

  TDesktopRequest SendDesktopRequest;

 private:
  TExchangeEngine& engine_;
  std::vector<std::string> names_;  // the offered components, by item
};
