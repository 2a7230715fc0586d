// What the gateway needs of the main window: the message box, the session
// log pane, the error label, the transfer gauge with its status text, the
// stop command and the message pump. The main window implements it; tests
// record it.
#pragma once
#include <string>

#include "foundation/main_window_helpers.h"

class IGatewayUi {
 public:
  virtual ~IGatewayUi() = default;
  // A modal message box (Windows-1251 text).
  virtual void ShowMessage(const std::string& text) = 0;
  // One line of the session log pane (kLogPaneRegular or kLogPaneBold).
  virtual void WritePane(TColor color, int style, const std::string& text) = 0;
  // Caption and hint of the main window's error label (errLabel1).
  virtual void SetErrorCaption(const std::string& text) = 0;
  virtual void SetErrorHint(const std::string& text) = 0;
  // The transfer progress (its maximum and position) and its text (the
  // window's transfer gauge and panel 2 of the lower status bar).
  virtual void SetProgressMax(int max) = 0;
  virtual int ProgressMax() const = 0;
  virtual void SetProgress(int value) = 0;
  virtual void SetTransferText(const std::string& text) = 0;
  // The user's stop command (StopRequested).
  virtual bool StopRequested() const = 0;
  virtual void ClearStopRequested() = 0;
  // Lets the application process its pending messages.
  virtual void Pump() = 0;
};

// The interface used when a gateway has no window: nothing shown, the
// platform's pump hook run.
IGatewayUi& NullGatewayUi();
