// The send run (TExchangeEngine::Send) and its two commands, "Отправить" and
// "Подготовить". The run walks the Prepared folder, keeps the monthly
// traffic limit, writes the traffic journal (backed up first and put back
// when a message is not sent), fetches each package into data\files\temp\,
// checks that its stored sender is the current user and copies it to the
// store server's upload folder, or to a bulletin board; a sent message goes
// to Sent with its send time, a failed copy to Errors.
//
// The run files messages through the engine's store (Messages()); what it
// needs of the main window beyond IExchangeUi comes through ISendWindow:
// the views and the preparation dialog.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "exchange/exchange_ui.h"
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

// The main window's part of sending; without a window none of it does
// anything.
class ISendWindow : public IHandRunWindow {
 public:
  // Column widths saved, the folder tree and the message list repainted
  // after a run.
  virtual void SaveColumnWidths() {}
  virtual void RepaintViews() {}
  // The commands' handling of the window.
  virtual bool CertificateUnusable() { return false; }  // GetRevState
  virtual void ShowPrepareDialog() {}                   // the preparation dialog, modal
};