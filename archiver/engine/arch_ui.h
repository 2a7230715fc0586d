// How the engine reaches the archive manager's window and the client: the
// UI text senders (log line, progress, labels, button state) and the
// commands to the client. Callable from any thread; tests give them a
// window of their own.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace platform {
class WindowEndpoint;
}

namespace archiver {

// The archive manager's main window as its senders see it.
class ArchWindow {
 public:
  virtual ~ArchWindow() = default;
  // Delivers one UI text; returns once the window applied it. False when it
  // could not be delivered.
  virtual bool SendText(std::string_view text) = 0;
  // The endpoint this thread keeps serving while it waits for a peer (the
  // window's own, on the window's thread), or nullptr.
  virtual platform::WindowEndpoint* ServingEndpoint() { return nullptr; }
};

// The window of the running program: on its own thread a text is applied
// directly; other threads send it to the window's endpoint like any peer,
// so no worker touches a widget and a window waiting inside a send still
// applies them. Once the endpoint is closed, their texts fail at once.
class EndpointArchWindow : public ArchWindow {
 public:
  EndpointArchWindow(std::string title, platform::WindowEndpoint* endpoint,
                     std::function<void(std::string_view)> apply);
  bool SendText(std::string_view text) override;
  platform::WindowEndpoint* ServingEndpoint() override;

 private:
  std::string title_;
  platform::WindowEndpoint* endpoint_;
  std::function<void(std::string_view)> apply_;
  std::thread::id thread_;
};

// The UI texts. Each formats into 1024 bytes; a failed send is logged.
void WriteLog(ArchWindow* window, int color, int style, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void SetProgressMax(int max, ArchWindow* window);
void SetProgress(int pos, ArchWindow* window);
void SetLabel(int position, const char* text, ArchWindow* window);
void ArchSetGUI(int state, ArchWindow* window);

// A command to the client's window "Pelmora 5".
enum class ClientSend { kSent, kNoWindow, kFailed, kTooLong };
// Texts over 255 bytes are refused and logged (a cut value would name
// something else). While it waits, the sender keeps serving its own window.
// How long a sender waits for its receiver's handler.
inline constexpr unsigned kSendTimeoutMs = 60000;
ClientSend SendToClient(std::string_view text, ArchWindow* window, unsigned timeout_ms = kSendTimeoutMs);
// Tells the client "error_message:Ошибка в архиваторе"; without its window,
// logs "Pelmora process not found".
void SendErrorMessage(ArchWindow* window);

}  // namespace archiver
