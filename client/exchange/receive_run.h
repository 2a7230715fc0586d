// The receive run (TExchangeEngine::ReceiveMessages) and its neighbours:
// the manual entry, the loading of package files from disk and the package
// progress display. The run lists the user's inbox on the store server,
// copies each package into data\files\temp\, registers it, files it by the
// sorting rules, writes the traffic journal, stores received delivery
// confirmations, answers the other messages with one and hands service
// replies to their handlers.
//
// The run files messages through the engine's store (Messages()) and hands
// confirmations and certificate answers to the engine's IReceiveReplies.
// What it needs of the main window beyond IExchangeUi comes through
// IReceiveWindow: the sorting rules, the list view, the home-directory
// selection and the handlers of the other service replies; without a
// window none of them does anything.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/exchange_ui.h"
#include "foundation/vector_tree.h"
#include "quenby.h"

// One sorting rule as the run reads it: messages from one of `senders` go
// into the folder `folderId`.
struct TSortRuleView {
  std::string name;
  bool enabled = false;
  int64_t folderId = -1;
  std::vector<std::string> senders;
};

// Subjects the run dispatches on, compared exactly.
inline constexpr std::string_view kConfirmationSubject = "#confirmation#";
inline constexpr std::string_view kUpdateReplySubject = "Ответ на запрос";
inline constexpr std::string_view kCertificateReplySubject = "Ответ на запрос: Ответ на запрос сертификата";
inline constexpr std::string_view kBookReplySubject = "Ответ на запрос: Адресная книга";
inline constexpr std::string_view kStatusReplySubject = "Ответ на запрос: Статус сообщения";
// While new certificates wait, only packages whose subject holds this go.
inline constexpr std::string_view kCertificateReplyPart = "Ответ на запрос сертификата";

// The free-space rule: a package is fetched only while 3 x its size plus
// this stays below the free bytes of the work folder's volume.
inline constexpr uint64_t kReceiveSpareBytes = 104857600;
// A pending send waits for at most this many listing positions.
inline constexpr int kReceiveYieldPosition = 11;
// Connection renewals one run may make after lost connections.
inline constexpr int kReceiveRenewals = 3;

// The open dialog of "Загрузить".
inline constexpr std::string_view kPackageExtension = "cms";
inline constexpr std::string_view kPackageFilter = "Файлы сообщений (*.cms)|*.cms";

// True when the free bytes leave room for a package of this size.
bool ReceiveSpaceAllows(uint64_t size, uint64_t free_bytes);

// The share of a package member done, in percent: 100 once done equals
// the size, 0 before that for a member under 1024 bytes, otherwise counted
// in whole kilobytes.
double PackagePercent(uint32_t done, uint32_t size);

// True when a received message is not answered by a delivery
// confirmation at all (type flag 0x08, or the update reply's subject).
bool SkipsConfirmation(int32_t type_flags, std::string_view subject);
// True when the confirmation step runs but sends nothing (type flag 0x10).
bool ConfirmationSuppressed(int32_t type_flags);

// One signature row of a registered message.
struct TSignRow {
  std::string name;
  int verify = 0;
};

// True when a service reply may reach its handler: registered without
// failure, its sender is the service address (canonical forms) and the
// sender's own signature was verified.
bool ServiceReplyOrigin(const TRecord& record, const std::vector<TSignRow>& signatures,
                        const std::string& service_address);

// The main window's part of the run.
class IReceiveWindow : public IHandRunWindow {
 public:
  // The sorting rules in force, in order (the sort form's).
  virtual std::vector<TSortRuleView> SortRules() const { return {}; }
  // The message list rebuilt at a page after the run.
  virtual void UpdateListView(int page) { (void)page; }
  // Positions of the chosen rows of the message list, ascending; in mode 1
  // they are rows of the engine's HomeList.
  virtual std::vector<int> SelectedListRows() const { return {}; }

  // Service replies other than certificate answers, reached only after the
  // origin check. Takes the record over.
  virtual void ImportBook(std::unique_ptr<TRecord>) {}
  virtual void workStateResp(const std::vector<std::string>&, TRecord&) {}
  virtual void ApplyUpdate(const std::vector<std::string>&, TRecord&) {}
  // Tfrm_update, shown modally once after a run that brought updates.
  virtual void ShowUpdateDialog() {}

  // The manual entries.
  virtual bool CertificateUnusable() { return false; }  // GetRevState
  // The open dialog with kPackageExtension and kPackageFilter: the chosen
  // files in the dialog's order, none when cancelled.
  virtual std::vector<std::string> ChoosePackageFiles() { return {}; }
};
