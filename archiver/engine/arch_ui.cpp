/*
 * Brings UI texts to the archive manager's window and commands to the client. The UI senders
 * compose a text and pass it through Send, which turns each way of failing into false, and they
 * log that as an error. EndpointArchWindow chooses the route by thread: applied directly on the
 * thread that built it, sent to the window's title from others. SendToClient instead reports its
 * outcome to the caller.
 */
#include "archiver/engine/arch_ui.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "archiver/engine/arch_log.h"
#include "archiver/engine/arch_ui_text.h"
#include "common/archiver_link.h"
#include "common/single_start.h"
#include "platform/clock.h"
#include "platform/window_messages.h"

namespace archiver {

// Must be built on the window's thread, since the current thread id is stored as the window's. The
// endpoint is not owned and has to outlive this object.
EndpointArchWindow::EndpointArchWindow(std::string title, platform::WindowEndpoint* endpoint,
                                       std::function<void(std::string_view)> apply)
    : title_(std::move(title)), endpoint_(endpoint), apply_(std::move(apply)), thread_(std::this_thread::get_id()) {}

bool EndpointArchWindow::SendText(std::string_view text) {
  if (std::this_thread::get_id() == thread_) {
    apply_(text);
    return true;
  }
  // A reply with any value counts as delivered, 0 included; only a missing reply is a failure.
  return platform::send_copydata(title_, 0, text, kSendTimeoutMs).has_value();
}

platform::WindowEndpoint* EndpointArchWindow::ServingEndpoint() {
  return std::this_thread::get_id() == thread_ ? endpoint_ : nullptr;
}

namespace {

// A missing window and an exception from the window's apply function both count as not delivered,
// so senders never throw because of them.
bool Send(ArchWindow* window, const std::string& text) {
  try {
    return window && window->SendText(text);
  } catch (...) {
    return false;
  }
}

}  // namespace

void WriteLog(ArchWindow* window, int color, int style, const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  std::tm tm{};
  char clock[16] = "";
  if (platform::local_time(platform::now_seconds(), tm))
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", tm.tm_hour % 100, tm.tm_min % 100, tm.tm_sec % 100);
  // The whole text is bounded as the sender's buffer bounds it.
  std::string text = MessageText(color, style, std::string(clock) + " " + message);
  // Header and clock count too: "message:\ncolor:0\nstyle:0\n" takes 25 bytes and "12:00:05 " 9,
  // which leaves 989 for the message.
  if (text.size() > 1023) text.resize(1023);
  if (!Send(window, text)) ArchLogMessage('E', "ERROR 300 WriteLog");
}

void SetProgressMax(int max, ArchWindow* window) {
  if (!Send(window, ProgressMaxText(max))) ArchLogMessage('E', "ERROR 300 SetProgressMax");
}

void SetProgress(int pos, ArchWindow* window) {
  if (!Send(window, ProgressPosText(pos))) ArchLogMessage('E', "ERROR 300 SetProgress");
}

void SetLabel(int position, const char* text, ArchWindow* window) {
  std::string t = LabelText(position, text ? text : "");
  if (t.size() > 1023) t.resize(1023);
  if (!Send(window, t)) ArchLogMessage('E', "ERROR 300 SetLabel");
}

void ArchSetGUI(int state, ArchWindow* window) {
  if (!Send(window, SetGuiText(state))) ArchLogMessage('E', "ERROR 300 ArchSetGUI");
}

ClientSend SendToClient(std::string_view text, ArchWindow* window, unsigned timeout_ms) {
  if (text.size() > common::kArchCommandMax) {
    // A string_view need not end in a zero byte, which %s relies on, hence the copy.
    const std::string head(text.substr(0, 64));
    ArchLogMessage('E', "ERROR command of %zu bytes not sent: %s...", text.size(), head.c_str());
    return ClientSend::kTooLong;
  }
  if (!platform::find_window(common::kClientWindowTitle)) return ClientSend::kNoWindow;
  // The client may send to our window from inside its handler. Serving our endpoint during the
  // wait lets that nested text through; otherwise both sides would wait for each other until a
  // timeout.
  platform::WindowEndpoint* serving = window ? window->ServingEndpoint() : nullptr;
  return platform::send_copydata(common::kClientWindowTitle, 0, text, timeout_ms, serving) ? ClientSend::kSent
                                                                                                 : ClientSend::kFailed;
}

void SendErrorMessage(ArchWindow* window) {
  if (SendToClient(common::kArchErrorMessage, window) == ClientSend::kNoWindow)
    ArchLogMessage('I', "Pelmora process not found");
}

}  // namespace archiver
