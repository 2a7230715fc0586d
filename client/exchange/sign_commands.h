// The message list's signature commands: "Поставить подпись" (N71Click),
// "Добавить подпись" (N73Click), "Проверить подпись" (N72Click, SignInfo)
// and "Дополнительная информация" (N55Click). The window is reached through
// ISignWindow; the message information dialog is shown from a TSignPages
// model.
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
};

class TSignCommands {
 public:
  TSignCommands(TCArch& arch, Tsqlite& db, TDbLock& lock, ISignWindow& window)
      : arch_(arch), db_(db), lock_(lock), window_(window) {}

  size_t partSize = kSignPartSize;

  void N71Click();
  void N73Click();
  void N72Click() { SignInfo(); }
  void SignInfo();
  void N55Click();

 private:
  // The one selected message of a folder that holds messages, with its
  // target; null otherwise.
  TRecord* Selected(TSignTarget& target);
  // The common frame of signing and co-signing.
  void Frame(bool add);

  TCArch& arch_;
  Tsqlite& db_;
  TDbLock& lock_;
  ISignWindow& window_;
};
