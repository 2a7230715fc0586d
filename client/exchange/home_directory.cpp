// The home directory and the bulletin boards on the store server.
#include "exchange/home_directory.h"

#include <cstring>
#include <memory>

#include "foundation/dn_helpers.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "foundation/tree_rows.h"
#include "gateway/cert_state.h"

namespace {

constexpr char kError[] = "[ERROR]";
constexpr char kRevoked[] = "Операция недоступна. Сертификат отозван либо просрочен.";
constexpr char kNewCertsPending[] = "Необходимо принять новые сертификаты!";
constexpr char kNoUserName[] = "Не задано имя пользователя !";
constexpr char kNoContainer[] = "Не задан ключевой контейнер пользователя !";
constexpr char kMainDb[] = "data\\db_pelmora.qdb";
constexpr int kHomeDirectory = 0;
constexpr int kBoards = 2;
// Compared with the detail value that DelMessage fills in, not with its return code.
constexpr uint32_t kAccessDenied = 132;

// How an operation ended early: with a text or with a code.
struct Failure {
  // A non-empty text wins: the handlers look at code just when text is empty. So Failure{{}, r}
  // carries a code and Failure{"..."} a text.
  std::string text;
  int code = 0;
};

// One entry of a listing, taken out of the connection's listing, which is
// only valid until the connection's next call.
struct Entry {
  std::string name;
  uint32_t size = 0;
  int32_t time = 0;
};

// A null list or a count of zero or less gives an empty vector. A null name becomes an empty
// string, because std::string must not be built from a null pointer.
std::vector<Entry> Entries(const QcListEntry* list, int32_t count) {
  std::vector<Entry> out;
  if (!list || count <= 0) return out;
  out.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) out.push_back({list[i].name ? list[i].name : "", list[i].size, list[i].time});
  return out;
}

// The copy has to be complete on return: LoadHomeCat calls GetInfoMessageEx on the same connection
// while it walks the entries.
std::vector<Entry> ListDirectory(TCArch& arch, QcHandle connection) {
  const QcListEntry* list = nullptr;
  int32_t count = 0;
  if (const int r = arch.List(connection, list, count); r != 0) throw Failure{{}, r};
  return Entries(list, count);
}

// strnlen stops at the first NUL or at size, so a banner that fills the whole buffer without a
// terminator is still read within bounds.
std::string Banner(const char* buffer, size_t size) { return std::string(buffer, strnlen(buffer, size)); }

// Closes the operation's connection on every path.
class Connection {
 public:
  // arch may be null: the operations build the Connection before Gateway has checked the engine's
  // Arch, which is why the destructor tests it.
  explicit Connection(TCArch* arch) : arch_(arch) {}
  ~Connection() {
    if (arch_) arch_->CloseConnection(handle);
  }
  // Not copyable, since two owners would close the same handle twice.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  QcHandle handle = nullptr;

 private:
  TCArch* arch_;
};

// Throws code 300, the number the catch-all handlers use too, when the library object is absent or
// not bound. The operations call it after OrgAddress, so a missing user name is reported first.
TCArch& Gateway(TExchangeEngine& engine) {
  if (!engine.Arch || !engine.Arch->Bound()) throw Failure{{}, 300};
  return *engine.Arch;
}

}  // namespace

// The board "Новости" gives "$DESKTOP$#Новости#dwn".
std::string BoardDirectory(const std::string& board) { return "$DESKTOP$#" + board + "#dwn"; }

// A null PReg is treated like an empty name and throws. After a successful call PReg is therefore
// known to be set, and LoadHomeCat relies on that when it reads LastClientDN and VersionCaption
// without a test. Call it inside the try block, as it reports failures by throwing Failure.
std::string THomeDirectory::OrgAddress() const {
  const std::string dn = PReg ? PReg->LastClientDN : std::string();
  if (dn.empty()) throw Failure{kNoUserName};
  std::string address;
  if (const int r = DNToOrgAddress(dn, address); r != 0) throw Failure{{}, r};
  return address;
}

// Appends one row per package to HomeList and reports to the view on the way. A certificate
// refusal returns before the view is touched; later outcomes, failures included, reach
// ListingEnded.
bool THomeDirectory::LoadHomeCat(const std::string& folder_name, bool board, IHomeListingView& view) {
  IExchangeUi& ui = engine_.Ui;
  LogMessage(false, 'I', 256, "Загрузка домашнего каталога");
  if (GetRevState() != 0) {
    ui.ShowMessage(kRevoked);
    return false;
  }
  // Read once, so the columns, the header reads and ListingEnded agree even if the setting changes
  // while Pump runs.
  const bool read_head = PReg && PReg->ReadHead;
  bool listed = false;
  {
    // The inner block closes the connection before ListingEnded and the gauge reset run.
    Connection connection(engine_.Arch.get());
    try {
      const std::string address = OrgAddress();
      LogMessage(false, 'I', 1024, "Имя пользователя :%s", PReg->LastClientDN.c_str());
      LogMessage(false, 'I', 1024, "Имя загружаемого узла :%s", folder_name.c_str());
      LogMessage(false, 'I', 1024, "Имя вышестоящего узла по имени пользователя :%s", address.c_str());
      LogMessage(false, 'I', 1024, "%s : %s", folder_name.c_str(), address.c_str());
      ui.WritePane(clBlack, kLogPaneRegular, folder_name + " : Обновление списка пакетов");
      TCArch& arch = Gateway(engine_);
      char banner[QC_BANNER_SIZE] = {};
      if (const int r = arch.OpenRemote(connection.handle, address, board ? kBoards : kHomeDirectory, banner); r != 0)
        throw Failure{"Ошибка подключения " + std::to_string(r)};
      const std::string banner_text = Banner(banner, sizeof banner);
      view.SetNote(PReg->VersionCaption + " -> " + folder_name + " : " + banner_text);
      ui.WritePane(clBlack, kLogPaneRegular, banner_text);
      // Opening the boards' store directory lands where the boards themselves are listed; the
      // packages of one board are a further ChangeDir away.
      if (board && arch.ChangeDir(connection.handle, BoardDirectory(folder_name)) != 0)
        throw Failure{"Ошибка смены каталога : " + folder_name};
      LogMessage(false, 'I', 256, "Получить список сообщений");
      ui.WritePane(clBlack, kLogPaneRegular, "Получение списка пакетов");
      const std::vector<Entry> entries = ListDirectory(arch, connection.handle);
      const int count = static_cast<int>(entries.size());
      // An empty directory is no failure: the headers are hidden, the loop runs zero times and the
      // result is still true.
      view.ShowHeaders(count > 0);
      LogMessage(false, 'I', 256, "Сообщений в каталоге [%d]", count);
      ui.WritePane(clBlack, kLogPaneRegular, "Сообщений в каталоге: " + std::to_string(count));
      view.AddListingColumns(read_head);
      // The position goes back first, so one left from earlier work cannot lie above the new
      // maximum.
      ui.SetProgress(0);
      ui.SetProgressMax(count);
      ui.SetTransferText("");
      for (int i = 0; i < count; ++i) {
        // Pumped before the row is read, so a stop pressed during row i - 1 is seen before the
        // server is asked about row i. The break still leads to listed = true.
        ui.Pump();
        if (ui.StopRequested()) {
          // The rows read so far stay; a stop also ends what was waiting.
          MainState& s = engine_.State;
          s.StopRequested = s.SendPending = s.RecvPending = s.SendYielded = s.RecvYielded = false;
          break;
        }
        const Entry& entry = entries[static_cast<size_t>(i)];
        auto row = std::make_unique<THomeTbl>();
        // Just the row gets the shortened name. GetInfoMessageEx below needs entry.name whole,
        // because it addresses the package on the server.
        row->name = CutText(entry.name, kHomeNameMax);
        row->size = static_cast<int32_t>(entry.size);
        row->sendDate = entry.time;
        ui.SetProgress(i + 1);
        ui.WritePane(clBlack, kLogPaneRegular, row->name);
        if (read_head) {
          const uint8_t* envelope = nullptr;
          int32_t length = 0;
          std::string comment, text;
          uint32_t detail = 0;
          const int r = arch.GetInfoMessageEx(connection.handle, entry.name, envelope, length, comment, detail, text);
          // A header that cannot be read costs the row its sender and subject, not its place: it
          // is logged, the row is added and the listing goes on.
          if (r != 0) {
            LogMessage(false, 'E', 1024, "%d %s %d", i + 1, entry.name.c_str(), r);
          } else {
            std::string sender;
            // Sender and subject do not depend on each other. Without an envelope, or when
            // GetEnvpInfo fails, the sender stays unset while the subject is still taken from
            // comment.
            if (envelope && length > 0 && arch.GetEnvpInfo(connection.handle, envelope, length, sender) == 0)
              row->sender = CutText(tree_rows::UpperAnsi(DNCommonName(sender)), kHomeSenderMax);
            row->subject = CutText(comment, kHomeSubjectMax);
          }
        }
        // HomeList owns the row from here on. An exception earlier in this round drops the
        // unfinished row but keeps those already added.
        engine_.HomeList.push_back(std::move(row));
      }
      // An exception skips this line, so false can come with some rows already in HomeList.
      listed = true;
    } catch (const Failure& f) {
      if (!f.text.empty())
        LogMessage(false, 'E', 1024, "%s #%s frm_main::LoadHomeCat()", kError, f.text.c_str());
      else
        LogMessage(false, 'E', 256, "%s #%d frm_main::LoadHomeCat()", kError, f.code);
    } catch (...) {
      LogMessage(false, 'E', 256, "%s #300 frm_main::LoadHomeCat()", kError);
    }
  }
  view.ListingEnded(read_head);
  // Back to the idle range of 0 to 100, also when the loop ended halfway.
  ui.SetProgress(0);
  ui.SetProgressMax(100);
  ui.SetTransferText("");
  return listed;
}

// The node's children are the only mark that the boards were listed. An empty list, or a failure
// before the first child is added, leaves none, so the next call tries again. False therefore
// means refused, already listed, empty or failed.
bool THomeDirectory::LoadDesktopFolders(TVectorTreeStruct* boards_node) {
  IExchangeUi& ui = engine_.Ui;
  if (GetRevState() != 0) {
    ui.ShowMessage(kRevoked);
    return false;
  }
  // The boards are listed once per run.
  if (!boards_node || !boards_node->children.empty()) return false;
  bool listed = false;
  {
    Connection connection(engine_.Arch.get());
    try {
      const std::string address = OrgAddress();
      ui.WritePane(clBlack, kLogPaneRegular, "Получение списка досок объявлений");
      LogMessage(false, 'I', 256, "Загрузка списка досок объявлений");
      TCArch& arch = Gateway(engine_);
      char banner[QC_BANNER_SIZE] = {};
      if (const int r = arch.OpenRemote(connection.handle, address, kBoards, banner); r != 0) throw Failure{{}, r};
      ui.WritePane(clBlack, kLogPaneRegular, Banner(banner, sizeof banner));
      LogMessage(false, 'I', 256, "Получить список досок");
      const std::vector<Entry> entries = ListDirectory(arch, connection.handle);
      ui.SetProgressMax(static_cast<int>(entries.size()));
      // The view is optional: without it the folders still enter the model, just with no item of
      // their own on screen.
      ITreeView* view = engine_.Tree ? engine_.Tree->treeView : nullptr;
      for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        LogMessage(false, 'I', 512, "Desktop %d [%s]", static_cast<int>(i), name.c_str());
        ui.SetProgress(static_cast<int>(i) + 1);
        ui.WritePane(clBlack, kLogPaneRegular, name);
        auto node = std::make_unique<TVectorTreeStruct>();
        // Whole: the name addresses the board's directory on the server.
        node->name = name;
        node->dbName = kMainDb;
        node->treestate = 1;
        node->treeid = kTreeBoards;
        node->imgid = 1;
        node->simgid = 0;
        node->id = kBoardNodeId;
        // Taken before the move, which leaves node null. The pointer stays good while children
        // grows, because the vector moves the owning pointers and not the nodes; the view keeps it
        // as the item's data.
        TVectorTreeStruct* added = node.get();
        boards_node->children.push_back(std::move(node));
        if (view) added->treeNode = view->AddItem(boards_node->treeNode, name, 1, 1, added);
      }
      listed = !entries.empty();
    } catch (const Failure& f) {
      if (!f.text.empty())
        LogMessage(false, 'E', 1024, "%s #%s frm_main::LoadDesktopFolders()", kError, f.text.c_str());
      else
        LogMessage(false, 'E', 256, "%s #%d frm_main::LoadDesktopFolders()", kError, f.code);
    } catch (...) {
      LogMessage(false, 'E', 256, "%s #300 frm_main::LoadDesktopFolders()", kError);
    }
  }
  // Tests the children rather than listed, so boards added before a failure are unfolded too.
  // AddItem must have come first, since there was nothing to expand before.
  if (!boards_node->children.empty() && engine_.Tree && engine_.Tree->treeView && boards_node->treeNode)
    engine_.Tree->treeView->ExpandItem(boards_node->treeNode);
  ui.SetProgress(0);
  ui.SetProgressMax(100);
  ui.SetTransferText("");
  return listed;
}

// Deletes in the order given and ends at the first failure, so earlier names are gone and later
// ones untouched. The two certificate refusals return at once with asked false. A missing
// container or user name ends in the error box without the question.
TServerDeletion THomeDirectory::DeleteFromServer(const std::vector<std::string>& names, bool board,
                                                 const std::string& board_name,
                                                 const std::function<void()>& rebuild) {
  IExchangeUi& ui = engine_.Ui;
  TServerDeletion out;
  if (GetRevState() != 0) {
    ui.ShowMessage(kRevoked);
    return out;
  }
  if (PReg && PReg->NewCertsPending) {
    ui.ShowMessage(kNewCertsPending);
    return out;
  }
  {
    Connection connection(engine_.Arch.get());
    try {
      // Tested before the question, so the user is not asked to confirm a deletion that cannot
      // start.
      if (!PReg || PReg->LastClientCont.empty()) throw Failure{kNoContainer};
      if (PReg->LastClientDN.empty()) throw Failure{kNoUserName};
      const int answer = ui.MessageBox("[" + std::to_string(names.size()) + "] сообщений будет удалено с сервера! Продолжить ?",
                                       "Сервер", mb::kYesNo | mb::kIconWarning | mb::kSystemModal);
      // Set before any work, so a throw further down still leads to the rebuild.
      out.asked = true;
      if (answer == mb::kIdYes) {
        ui.EnableMainControls(false);
        ui.ShowRunPage(kPageSessionLog);
        const std::string address = OrgAddress();
        LogMessage(false, 'I', 512, "Открытие домашнего каталога : %s", address.c_str());
        ui.WritePane(clBlack, kLogPaneRegular, "Открытие домашнего каталога");
        TCArch& arch = Gateway(engine_);
        if (const int r = arch.OpenRemote(connection.handle, address, board ? kBoards : kHomeDirectory, nullptr);
            r != 0)
          throw Failure{{}, r};
        for (const std::string& name : names) {
          LogMessage(false, 'I', 1024, "Удаление сообщения с сервера : %s", name.c_str());
          // Entered again for each name: if the change fails at the third one, two packages are
          // already deleted.
          if (board && arch.ChangeDir(connection.handle, BoardDirectory(board_name)) != 0)
            throw Failure{"Ошибка смены каталога : " + board_name};
          ui.WritePane(clBlack, kLogPaneRegular, "Удаляется " + name);
          uint32_t detail = 0;
          std::string text;
          if (const int r = arch.DelMessage(connection.handle, name, detail, text); r != 0) {
            // r tells that the deletion failed, detail tells why. Detail 132 gives the refusal
            // text, other values the general one, and both end the loop by throwing.
            if (detail == kAccessDenied) {
              ui.WritePane(clRed, kLogPaneBold, "Отказано в доступе!");
              LogMessage(false, 'I', 256, "[%d][%d] Отказано в доступе!", r, detail);
              throw Failure{"Запрещено удаление с сервера!"};
            }
            ui.WritePane(clRed, kLogPaneBold, "Ошибка удаления пакета");
            LogMessage(false, 'E', 256, "[%d][%d] Ошибка удаления сообщения", r, detail);
            throw Failure{"Ошибка удаления сообщения"};
          }
          LogMessage(false, 'I', 256, "Сообщение удалено");
        }
      }
    } catch (const Failure& f) {
      out.failure = f.text;
      // The code is dropped when there is a text, so the caller finds at most one of the two set.
      out.code = f.text.empty() ? f.code : 0;
    } catch (...) {
      out.code = 300;
    }
  }
  // The folder is listed again also after a failure: packages deleted
  // before it are gone.
  if (out.asked && rebuild) rebuild();
  if (!out.failure.empty())
    ui.MessageBox(out.failure, "Ошибка", mb::kIconError | mb::kSystemModal);
  else if (out.code != 0)
    LogMessage(false, 'E', 256, "%s #300 frm_main::DelFileClick()", kError);
  // Reached after Yes, No and failures alike, so the controls switched off above come back on each
  // of these paths.
  ui.ShowRunPage(kPageMessageList);
  ui.EnableMainControls(true);
  return out;
}

// found starts false and is set just by a match, so a failure looks the same to the caller as a
// missing file. A text failure goes to a box, a code failure to the log.
bool THomeDirectory::FindOnBoard(const std::string& board, const std::string& file_name) {
  bool found = false;
  std::string shown;
  {
    Connection connection(engine_.Arch.get());
    try {
      const std::string address = OrgAddress();
      TCArch& arch = Gateway(engine_);
      if (const int r = arch.OpenRemote(connection.handle, address, kBoards, nullptr); r != 0) throw Failure{{}, r};
      if (arch.ChangeDir(connection.handle, BoardDirectory(board)) != 0)
        throw Failure{"Ошибка смены каталога : " + board};
      LogMessage(false, 'I', 256, "Получить список сообщений");
      const std::vector<Entry> entries = ListDirectory(arch, connection.handle);
      LogMessage(false, 'I', 256, "Сообщений в каталоге [%d]", static_cast<int>(entries.size()));
      // The comparison is byte for byte, so case counts: "Pelmora5.exe" does not match
      // "pelmora5.exe".
      for (const Entry& e : entries)
        if (e.name == file_name) found = true;
    } catch (const Failure& f) {
      if (!f.text.empty())
        shown = f.text;
      else
        LogMessage(false, 'E', 256, "%s #%d frm_main::LoadHomeCat()", kError, f.code);
    } catch (...) {
      LogMessage(false, 'E', 256, "%s #300 frm_main::LoadHomeCat()", kError);
    }
  }
  // Shown after the block, so the server connection is not held open while the box waits for an
  // answer.
  if (!shown.empty()) engine_.Ui.MessageBox(shown, "Домашний каталог", mb::kIconError | mb::kSystemModal);
  return found;
}
