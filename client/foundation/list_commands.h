// The main window's smaller commands on the messages of the list: the read
// flag, the exclusion from archiving, the delivery state of a sent message,
// the attachment names of a message, packing the database, and sorting a
// server listing shown in the message list. The main window forwards its
// members of the same names here.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/store_ops.h"
#include "foundation/vector_tree.h"

// The parts of the message list and the attachment list (ListView1) the
// commands use beyond IStoreWindow.
class IListCommandsWindow {
 public:
  virtual ~IListCommandsWindow() = default;
  virtual void RepaintListRow(int row) = 0;  // lvData
  virtual void RepaintList() = 0;
  // ListView1 and its columns; IStoreWindow::ClearAttachments clears it.
  virtual void BeginAttachmentUpdate() = 0;
  virtual void EndAttachmentUpdate() = 0;
  virtual void ShowAttachmentHeaders() = 0;
  virtual void AddAttachment(const std::string& caption, const std::string& name, const std::string& size,
                             int image) = 0;
  virtual int GetIconIndex(const std::string& file_name) = 0;  // Tfrm_main::GetIconIndex
  virtual void StopAutoSendTimer() = 0;                        // Timer1 off
};

// One row of a server home-directory or bulletin-board listing (HomeList).
struct THomeTbl {
  std::string name;     // Windows-1251
  int32_t size = 0;
  std::string sender;   // distinguished-name text
  std::string subject;  // Windows-1251
  int32_t sendDate = 0;  // seconds since 1970
};
using THomeList = std::vector<std::unique_ptr<THomeTbl>>;

// The size text of an attachment list row by the SizeView setting: 0 bytes
// (" б"), 1 kilobytes (" Кб"), 2 megabytes (" Мб"); kilo- and megabytes
// rounded to two places, a half to the even neighbour, written with the
// given decimal separator and without trailing zeros.
std::string AttachmentSizeText(double size, int size_view, char decimal_point);
// The decimal separator of the current C locale (the system's).
char LocaleDecimalPoint();

// Sorts rows first..last of the listing in place by the column of lvData
// whose tag is given (its caption names the key); direction 0 ascending,
// otherwise descending. Rows with equal keys may change places.
void SortMessageList(THomeList& list, const IListColumns& columns, int direction, int tag, int first, int last);
// Exchanges two rows; nothing happens when they are the same.
void SwapListRecords(THomeList& list, int a, int b);

class TListCommands {
 public:
  // The tree's services lend the main connection and the database lock.
  TListCommands(TVectorTree& tree, IStoreWindow& window, IListCommandsWindow& list, IStorePrompter& prompter);

  void pmMarkReadClick() { MarkRead(1); }
  void pmMarkNotReadClick() { MarkRead(0); }
  void N78Click() { MarkArch(1); }  // "Не архивировать"
  void N79Click() { MarkArch(0); }  // "Архивировать"
  void N47Click();                  // "Упаковать таблицы"

  // Stores the delivery state; the current time when the database was
  // open, else 0 (also while the main window is busy).
  int32_t SetSign(uint32_t id, uint32_t state);
  // With a list: appends the message's attachment names. Without one: fills
  // the attachment list for the one selected message.
  void GetInfo(uint32_t id, std::vector<std::string>* names);
  // Clears the temporary folder, then VACUUM and REINDEX of the main
  // database. Does nothing while the main window is busy.
  void Pack();

  // The two diagnostic timers (created disabled).
  void Timer6Timer();  // "Timer Lock"
  void Timer5Timer();  // "Timer Unlock"

 private:
  void MarkRead(int value);
  void MarkArch(int value);
  // The selected rows of the list with their records in the shown folder.
  std::vector<std::pair<int, TRecord*>> SelectedRecords();
  // The database of the folder shown (the main one without a folder).
  std::string ShownDb();

  TVectorTree& tree_;
  IStoreWindow& window_;
  IListCommandsWindow& list_;
  IStorePrompter& prompter_;
};
