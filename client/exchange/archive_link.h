// The client's side of the link with the archive manager: finding or
// starting it, the 30-second tick that pings it and applies its clear-job
// files, the receiver of its command texts and the archiving status
// repaint. The main window owns one and forwards its timers, menu items and
// received texts here; everything else goes through the engine (store,
// tree, databases, the window interface).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/arch_link_text.h"

class TExchangeEngine;
namespace platform {
class WindowEndpoint;
}

// What only the window has: its archive-link timer.
class IArchiveLinkWindow {
 public:
  virtual ~IArchiveLinkWindow() = default;
  virtual void SetArchTimerEnabled(bool enabled) = 0;
};

class TArchiveLink {
 public:
  // serving: the client's own endpoint, kept answering while a command is
  // sent, so the archive manager's replies reach the client inside the send.
  TArchiveLink(TExchangeEngine& engine, IArchiveLinkWindow& window, platform::WindowEndpoint* serving);

  // Finds the archive manager's window, starts the program when it is
  // missing (waiting StartWaitMs, then looking once more) and sends the
  // command. False when the text is too long or no window was found.
  bool SendToArchiver(const std::string& text, bool may_start = true);
  // N50Click / N64: "awake:".
  void Awake();
  // Timer_archTimer.
  void Tick();
  // Applies one clear-job file; false when it could not be opened.
  bool SyncArch(const std::string& path);
  // One received command text (the bytes as they came).
  uint32_t RecvMessage(std::string_view bytes);
  // Timer4Timer.
  void RepaintStatus();

  // The archive manager's program (disk path) and its working folder.
  std::string ArchiverProgram() const;

  int StartWaitMs = 100;
  int SyncDelayMs = 3000;

 private:
  void ArchDelete(std::string_view text);
  void ArchLoad(std::string_view text);
  void ArchSync();
  void RunDeferredSync();
  bool RemoveRecord(const TClearJobRecord& record);
  void Pane(uint32_t color, const std::string& text);

  TExchangeEngine& engine_;
  IArchiveLinkWindow& window_;
  platform::WindowEndpoint* serving_;
  bool sync_deferred_ = false;
  bool status_shown_ = false;  // the last repaint showed an active status
};
