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

#include "foundation/home_list.h"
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
