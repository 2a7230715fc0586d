// "Ответить" and "Переслать": the preparation dialog filled from the
// selected message (the sender and subject, or the subject and copies of
// the attachments), and the message marked answered (af 1) or forwarded
// (af 2) and read once the dialog closed with OK.
#include <QDialog>
#include <QToolButton>
#include <QTreeWidget>
#include <exception>
#include <filesystem>

#include "exchange/file_system.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "platform/paths.h"
#include "ui/frm_main.h"
#include "ui/frm_prepare.h"
#include "ui/message_list_view.h"
#include "ui/qt_text.h"

namespace fs = std::filesystem;

namespace {


// The record of message id in the folder, or null once it is gone.
TRecord* RecordById(TVectorTreeStruct* folder, uint32_t id) {
  if (!folder) return nullptr;
  for (auto& r : folder->messages)
    if (r && r->id == id) return r.get();
  return nullptr;
}

// Holds the message database lock for a scope; released early by hand.
class HeldLock {
 public:
  explicit HeldLock(TExchangeEngine& engine) : engine_(engine) { engine_.LockDB(); }
  ~HeldLock() { Release(); }
  void Release() {
    if (held_) engine_.UnlockDB();
    held_ = false;
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  TExchangeEngine& engine_;
  bool held_ = true;
};

}  // namespace

void Tfrm_main::ConnectReplyForward() {
  auto reply = [this] { tbReplyClick(); };
  auto forward = [this] { tbForwardClick(); };
  connect(tbReply, &QToolButton::clicked, this, reply);
  connect(mnReply, &QAction::triggered, this, reply);
  connect(N21, &QAction::triggered, this, reply);
  connect(tbForward, &QToolButton::clicked, this, forward);
  connect(mnForward, &QAction::triggered, this, forward);
  connect(N22, &QAction::triggered, this, forward);
}

bool Tfrm_main::ReplyForwardGuards(bool reply, TVectorTreeStruct*& folder, TRecord*& record) {
  if (!GuardReady()) return false;
  if (CertificateUnusable()) {
    ShowMessage("Операция недоступна. Сертификат отозван либо просрочен.");
    return false;
  }
  if (!GuardNewCerts()) return false;
  record = SelectedRecord();
  folder = SelectedFolder();
  if (!record || !folder) return false;
  const char* missing = !PReg || PReg->LastClientCont.empty() ? "Не задан ключевой контейнер пользователя !"
                        : PReg->LastClientDN.empty()          ? "Не задано имя пользователя !"
                                                              : nullptr;
  if (missing) {
    MessageBox(missing, "Ошибка", mb::kIconError | mb::kSystemModal);
    if (reply) ShowModalForm("frm_options");
    return false;
  }
  return true;
}

void Tfrm_main::tbReplyClick() {
  TVectorTreeStruct* folder = nullptr;
  TRecord* record = nullptr;
  if (!ReplyForwardGuards(true, folder, record)) return;
  const uint32_t id = record->id;
  Tfrm_prepare* form = PrepareForm();
  form->prep.Clear();
  form->prep.BoardMode = false;
  form->prep.Recipients = {record->sender};
  form->prep.Subject = record->subject;
  form->Refill();
  const int result = form->exec();
  // The dialog's run may have rebuilt the lists: the message is found again.
  record = RecordById(folder, id);
  if (result == QDialog::Accepted && record) {
    LogMessage(false, 'I', 64, "Reply()");
    Engine.Messages().MarkAnswered(folder, *record, 1);
    LogMessage(false, 'I', 64, "Операция завершена");
    if (PreparedSelected()) UpdateListView(State.CurrentPage);
  } else {
    LogMessage(false, 'I', 64, "Отмена");
  }
  MessageList()->Report()->viewport()->update();
  FolderTree()->viewport()->update();
}

void Tfrm_main::tbForwardClick() {
  TVectorTreeStruct* folder = nullptr;
  TRecord* record = nullptr;
  if (!ReplyForwardGuards(false, folder, record)) return;
  const uint32_t id = record->id;
  Tfrm_prepare* form = PrepareForm();
  try {
    form->prep.Clear();
    form->prep.BoardMode = false;
    form->prep.Subject = record->subject;
    LogMessage(false, 'I', 64, "Forward()");
    // The lock is held across the dialog, so the archive manager does not
    // copy the database while the message is being forwarded.
    HeldLock lock(Engine);
    const std::string temp = TempFolder(Engine.Files);
    std::error_code ec;
    fs::create_directories(platform::store_disk_path(temp), ec);
    TMessageStore& store = Engine.Messages();
    for (const std::string& name : store.AttachmentNames(folder, id)) {
      // A name from outside is one path component or it is not copied.
      if (!platform::is_single_component(name)) {
        LogMessage(false, 'E', 512, "[ERROR] Forward: недопустимое имя вложения [%s]", name.c_str());
        continue;
      }
      if (store.GetFileFromDB(folder, id, temp + name, name) != 1) continue;
      std::error_code size_ec;
      const uint64_t size = fs::file_size(platform::store_disk_path(temp + name), size_ec);
      form->prep.Attachments.push_back({temp, name, size_ec ? 0 : size});
    }
    form->Refill();
    const int result = form->exec();
    record = RecordById(folder, id);
    if (result == QDialog::Accepted && record) {
      store.MarkAnswered(folder, *record, 2);
      LogMessage(false, 'I', 64, "Пересылка завершена");
      if (PreparedSelected()) UpdateListView(State.CurrentPage);
    } else {
      LogMessage(false, 'I', 64, "Отмена");
    }
    lock.Release();
  } catch (const std::exception&) {
    LogMessage(false, 'E', 128, "%s 300 : Forward", "[ERROR]");
  }
  MessageList()->Report()->viewport()->update();
  FolderTree()->viewport()->update();
}
