// The message list's signature commands: "Поставить подпись" (Sign),
// "Добавить подпись" (CoSign), "Проверить подпись" (SignInfo) and
// "Дополнительная информация" (ShowStoredInfo); the window's N71, N73, N72
// and N55 forward to them. The window is reached through ISignWindow; the
// message information dialog is shown from a TSignPages model.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "exchange/detached_sign.h"
#include "foundation/db_lock.h"
#include "foundation/vector_tree.h"

class ISignWindow {
 public:
  virtual ~ISignWindow() = default;
  virtual bool Ready() const = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void SetDbIdle(bool idle) = 0;
  virtual TVectorTreeStruct* SelectedFolder() = 0;
  virtual std::vector<TRecord*> SelectedMessages() = 0;
  // The message's folder as the message list finds it (program path ending
  // in "\"); empty when there is none.
  virtual std::string MessageFolder(const TRecord& record) = 0;
  // Tfrm_sign, modal.
  virtual void ShowSignDialog(const TSignPages& pages) = 0;
  // The message list and the folder tree repainted.
  virtual void Repaint() = 0;
  virtual std::string LongDate(int64_t time) = 0;   // DateToText
  virtual std::string ShortDate(int64_t time) = 0;  // DateToTextShort

  // Rebuilding a signed message of Prepared. Tfrm_main::GetFileFromDB: one
  // attachment saved at a program path, 1 when saved.
  virtual int FetchAttachment(uint32_t id, const std::string& destination, const std::string& name) {
    (void)id, (void)destination, (void)name;
    return 0;
  }
  // EnableMainControls and the page of PageControl1 shown.
  virtual void EnableMainControls(bool enabled) { (void)enabled; }
  virtual void ShowRunPage(int page) { (void)page; }
  // The transfer gauge at 0 and panel 2 of StatusBar2 empty.
  virtual void ResetTransfer() {}
  // The old message deleted for good (Tfrm_main::MoveMessage to -1), its
  // record taken out of the folder's list and the rest renumbered, its
  // list item and the attachment list cleared, the folder shown again
  // (TreeView1Change).
  virtual void DropMessage(TVectorTreeStruct& folder, TRecord* record) { (void)folder, (void)record; }
};

class TMessagePreparation;

class TSignCommands {
 public:
  TSignCommands(TCArch& arch, Tsqlite& db, TDbLock& lock, ISignWindow& window)
      : arch_(arch), db_(db), lock_(lock), window_(window) {}

  size_t partSize = kSignPartSize;
  // The preparation dialog's model that rebuilds a signed Prepared
  // message; null: a signed Prepared message is not rebuilt.
  TMessagePreparation* preparation = nullptr;

  void Sign();
  void CoSign();
  void SignInfo();
  void ShowStoredInfo();

 private:
  // The one selected message of a folder that holds messages, with its
  // target; null otherwise.
  TRecord* Selected(TSignTarget& target);
  // The common frame of signing and co-signing.
  void Frame(bool add);
  // Signing's last step in Prepared: the package built anew with the
  // signature file, registered, and the old message dropped.
  void RebuildPrepared(TVectorTreeStruct& folder, TRecord* record);

  TCArch& arch_;
  Tsqlite& db_;
  TDbLock& lock_;
  ISignWindow& window_;
};
