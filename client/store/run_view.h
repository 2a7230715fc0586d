// What a long operation on the stored messages shows while it runs: whether
// it may be stopped, the hourglass, the page to show (the message list or
// the session log), its progress, the status texts and the log lines. The
// main window maps it to its widgets; without a window nothing is shown.
#pragma once
#include <string>
#include <string_view>

#include "foundation/main_window_helpers.h"

// The two pages of the main area.
enum class TRunPage {
  Messages = 0,  // the message list
  Log = 1,       // the session log
};

class IRunView : public ILogPane {
 public:
  virtual void ShowRunPage(TRunPage page) = 0;
  // The hourglass while the operation works.
  virtual void SetWaiting(bool waiting) = 0;
  // Whether the user may stop the operation now.
  virtual void SetStoppable(bool stoppable) = 0;
  // The transfer progress: its maximum and its position.
  virtual void SetProgressMax(int maximum) = 0;
  virtual void SetProgress(int position) = 0;
  // A field of the status line (0 the folder's counts, 2 the transfer).
  virtual void SetStatusText(int field, const std::string& text) = 0;
  // The last failure, shown until the next one.
  virtual void SetErrorText(const std::string& text) = 0;
};

// A run view that shows nothing (a program without a window, a benchmark).
class TNoRunView : public IRunView {
 public:
  int LogPaneLineCount() const override { return 0; }
  void DeleteFirstLogPaneLines(int) override {}
  void AppendLogPaneLine(std::string_view, TColor, int) override {}
  void ShowRunPage(TRunPage) override {}
  void SetWaiting(bool) override {}
  void SetStoppable(bool) override {}
  void SetProgressMax(int) override {}
  void SetProgress(int) override {}
  void SetStatusText(int, const std::string&) override {}
  void SetErrorText(const std::string&) override {}
};
