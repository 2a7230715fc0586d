#include "gateway/gateway_log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "foundation/logger.h"
#include "gateway/gateway_ui.h"
#include "platform/pump.h"

namespace {

GatewayLogSink& Sink() {
  static GatewayLogSink sink;
  return sink;
}

class NullUi final : public IGatewayUi {
 public:
  void ShowMessage(const std::string&) override {}
  void WritePane(TColor, int, const std::string&) override {}
  void SetErrorCaption(const std::string&) override {}
  void SetErrorHint(const std::string&) override {}
  void SetProgressMax(int max) override { max_ = max; }
  int ProgressMax() const override { return max_; }
  void SetProgress(int) override {}
  void SetTransferText(const std::string&) override {}
  bool StopRequested() const override { return false; }
  void ClearStopRequested() override {}
  void Pump() override { platform::pump(); }

 private:
  int max_ = 100;
};

}  // namespace

IGatewayUi& NullGatewayUi() {
  static NullUi ui;
  return ui;
}

void SetGatewayLogSink(GatewayLogSink sink) { Sink() = std::move(sink); }

void GwLog(bool notify, char level, int size, const char* format, ...) {
  if (size < 2) size = 2;
  std::vector<char> buffer(static_cast<size_t>(size));
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  const std::string text(buffer.data());
  if (Sink())
    Sink()(notify, level, text);
  else
    LogMessage(notify, level, size, "%s", text.c_str());
}

std::string ElapsedText(long long millis) {
  if (millis < 0) millis = 0;
  char out[40];
  std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld.%03lld", millis / 3600000, millis / 60000 % 60,
                millis / 1000 % 60, millis % 1000);
  return out;
}
