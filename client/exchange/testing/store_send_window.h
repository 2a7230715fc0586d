// The main window's part of sending for the send run's tests: a record of
// what the commands did to the window, which plays the list's part (the
// chosen row, the rows there are). The run itself files through the
// engine's store.
#pragma once
#include <functional>
#include <vector>

#include "exchange/send_run.h"

namespace send_testing {

class StoreSendWindow : public ISendWindow {
 public:
  void SaveColumnWidths() override { ++saved_widths; }
  void RepaintViews() override { ++repaints; }
  bool CertificateUnusable() override { return revoked; }
  // The outermost command remembers the chosen row and chooses it again
  // at its end while it exists, as the window does.
  void HandRunStarted(bool stoppable) override {
    if (depth_++ == 0) remembered_ = selected;
    stoppable_.push_back(stoppable);
    if (stoppable) stop_button.push_back(true);
  }
  void HandRunEnded(bool reload) override {
    if (!stoppable_.empty()) {
      if (stoppable_.back()) stop_button.push_back(false);
      stoppable_.pop_back();
    }
    if (reload) ++tree_changes;
    if (depth_ > 0 && --depth_ == 0 && remembered_ >= 0 && remembered_ < items) reselected.push_back(remembered_);
  }
  void ShowPrepareDialog() override {
    ++prepare_dialogs;
    if (on_prepare) on_prepare();
  }

  bool revoked = false;
  int selected = -1, items = 0;
  int saved_widths = 0, repaints = 0, tree_changes = 0, prepare_dialogs = 0;
  std::vector<int> reselected;
  std::vector<bool> stop_button;
  std::function<void()> on_prepare;

 private:
  int depth_ = 0, remembered_ = -1;
  std::vector<bool> stoppable_;
};

}  // namespace send_testing
