// The send run (TExchangeEngine::Send) and its two commands, "Отправить" and
// "Подготовить". The run walks the Prepared folder, keeps the monthly
// traffic limit, writes the traffic journal (backed up first and put back
// when a message is not sent), fetches each package into data\files\temp\,
// checks that its stored sender is the current user and copies it to the
// store server's upload folder, or to a bulletin board; a sent message goes
// to Sent with its send time, a failed copy to Errors.
//
// What the run needs of the main window beyond IExchangeUi comes through
// ISendWindow: the store operations on stored messages, the views and the
// preparation dialog.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/vector_tree.h"

// Folder roles the run works with.
inline constexpr int32_t kSendPreparedRole = 2;
inline constexpr int32_t kSendSentRole = 3;
inline constexpr int32_t kSendErrorsRole = 10;

// A pending receive makes the run yield once more messages than this were
// handled.
inline constexpr int kSendYieldCount = 10;
// Connection renewals for one message; one more lost connection ends the run.
inline constexpr int kSendReconnects = 3;
// Detailed codes of a copy: access denied (a deferred check ends the run)
// and a package the server checked with an error.
inline constexpr uint32_t kSendAccessDenied = 132;
inline constexpr uint32_t kSendCheckError = 101;

// True for the detailed codes of a lost or unusable connection, after which
// the connection is opened again and the same message tried once more.
bool SendReconnectCode(uint32_t detail);

// True when a message of `size` bytes would reach the month's limit
// (megabytes) on top of what the month used (bytes).
bool SendLimitReached(double used_bytes, double size, double limit_mb);

// The upload directory of a bulletin board.
std::string BoardUploadDir(const std::string& board);

// The main window's part of sending.
class ISendWindow {
 public:
  virtual ~ISendWindow() = default;

  // The store operations (Tfrm_main::MoveMessage, GetMessageFromDB,
  // SetSign, GetInfo with a list).
  virtual void MoveMessage(TRecord* record, uint32_t id, int64_t target_id, TVectorTreeStruct* source,
                           bool remove_files, int64_t send_time) = 0;
  virtual void GetMessageFromDB(const TRecord& record, const std::string& destination) = 0;
  virtual void SetSign(uint32_t id, uint32_t state) = 0;
  virtual std::vector<std::string> AttachmentNames(uint32_t id) = 0;

  // Column widths saved, TreeView1 and lvData repainted after a run.
  virtual void SaveColumnWidths() {}
  virtual void RepaintViews() {}
  // The commands' handling of the window.
  virtual bool CertificateUnusable() { return false; }  // GetRevState
  virtual int SelectedListIndex() const { return -1; }  // lvData, -1 none
  virtual int ListItemCount() const { return 0; }
  virtual void SelectListItem(int) {}                   // selects it and runs lvDataSelectItem
  virtual void SetStopEnabled(bool) {}                  // Button1 "Остановить"
  virtual void TreeView1Change() {}                     // the selected folder's list rebuilt
  virtual void ShowPrepareDialog() {}                   // Tfrm_prepare, modal
};
