// A recording IGatewayUi for the gateway's tests, with a log sink that
// keeps the gateway's log lines.
#pragma once
#include <dlfcn.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gateway/carch.h"
#include "gateway/gateway_log.h"
#include "gateway/gateway_ui.h"

#if defined(__SANITIZE_ADDRESS__)
#endif

// One WritePane call, with its arguments in their order; WritePane fills it by position, so the
// fields must keep this order.
struct PaneLine {
  TColor color;
  int style;
  std::string text;
};

struct LogLine {
  bool notify;
  char level;
  std::string text;
};

// Output calls are stored for later checks, while the stop flag and the gauge maximum can be read
// back by the code under test. Nothing here locks, so calls and checks belong on one thread.
class RecordingUi : public IGatewayUi {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void WritePane(TColor color, int style, const std::string& text) override { pane.push_back({color, style, text}); }
  void SetErrorCaption(const std::string& text) override { error_caption = text; }
  void SetErrorHint(const std::string& text) override { error_hint = text; }
  void SetProgressMax(int max) override { gauge_max = max; }
  // Gives back what SetProgressMax stored, 0 before the first call; the transfer text prints it as
  // its second percentage.
  int ProgressMax() const override { return gauge_max; }
  void SetProgress(int value) override { gauge.push_back(value); }
  void SetTransferText(const std::string& text) override { transfer_text.push_back(text); }
  bool StopRequested() const override { return stop; }
  void ClearStopRequested() override { stop = false; }
  // The counter goes up before the hook runs, so a hook that sets stop when pumps is 3 acts during
  // the third pump.
  void Pump() override {
    ++pumps;
    if (on_pump) on_pump();
  }

  std::vector<std::string> pane_texts() const {
    std::vector<std::string> out;
    for (const auto& l : pane) out.push_back(l.text);
    return out;
  }

  std::vector<std::string> messages;
  std::vector<PaneLine> pane;
  std::string error_caption, error_hint;
  int gauge_max = 0;
  std::vector<int> gauge;
  std::vector<std::string> transfer_text;
  bool stop = false;
  int pumps = 0;
  std::function<void()> on_pump;
};

// Keeps the gateway's log lines for the life of the object.
class RecordedLog {
 public:
  // The sink captures this, so the object must stay at one address while installed; that is why
  // copying is deleted.
  RecordedLog() {
    SetGatewayLogSink([this](bool notify, char level, const std::string& text) {
      lines.push_back({notify, level, text});
    });
  }
  // The empty sink replaces the capturing one before lines is destroyed, so a later log call
  // cannot reach a dead object.
  ~RecordedLog() { SetGatewayLogSink({}); }
  RecordedLog(const RecordedLog&) = delete;
  RecordedLog& operator=(const RecordedLog&) = delete;

  // Compares the whole text; has_part accepts a fragment.
  bool has(const std::string& text) const {
    for (const auto& l : lines)
      if (l.text == text) return true;
    return false;
  }
  bool has_part(const std::string& part) const {
    for (const auto& l : lines)
      if (l.text.find(part) != std::string::npos) return true;
    return false;
  }
  // Returns the first match, or null. The pointer leads into lines, and the next logged line may
  // reallocate the vector and leave it dangling.
  const LogLine* find(const std::string& part) const {
    for (const auto& l : lines)
      if (l.text.find(part) != std::string::npos) return &l;
    return nullptr;
  }

  std::vector<LogLine> lines;
};

// Ordinary tests keep the library resident after their gateway goes (one
// more reference, never dropped), as a client keeps it between settings
// changes; the re-creation test unloads it for real.
struct GatewayDeleter {
  bool unload = false;
  void operator()(TCArch* arch) const {
    Dl_info info{};
    // dladdr turns the address of a bound function into the path of the loaded library, and
    // RTLD_NOLOAD adds a reference without loading anything. This must come before the delete,
    // while arch can still be read. An unbound gateway has a null pointer here and skips the step.
    if (!unload && arch->CArchAddListFile && dladdr(reinterpret_cast<void*>(arch->CArchAddListFile), &info) &&
        info.dli_fname)
      dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    delete arch;
  }
};
using GatewayPtr = std::unique_ptr<TCArch, GatewayDeleter>;

// The deleter frees only the TCArch; ui and settings remain the caller's and must outlive the
// pointer. The unload choice is stored in the deleter and takes effect when the pointer is reset.
inline GatewayPtr MakeGateway(const std::string& path, IGatewayUi* ui, TGatewaySettings* settings = nullptr,
                              bool unload = false) {
  return GatewayPtr(new TCArch(path, ui, settings), GatewayDeleter{unload});
}
