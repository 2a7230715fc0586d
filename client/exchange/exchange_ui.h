// What the exchange engine needs of the main window, beyond the gateway's
// part: message boxes and questions, the two error labels, the gauges, the
// status bar texts, the pages of the main area and the main controls. The
// main window implements it; THeadlessUi (exchange/headless_ui.h) records it
// for tests and for a second user without a window.
#pragma once
#include <string>

#include "gateway/gateway_ui.h"

// Message box flags and answers, with the values the system's boxes use.
namespace mb {
inline constexpr unsigned kOk = 0x0000;
inline constexpr unsigned kOkCancel = 0x0001;
inline constexpr unsigned kYesNo = 0x0004;
inline constexpr unsigned kIconError = 0x0010;
inline constexpr unsigned kIconQuestion = 0x0020;
inline constexpr unsigned kIconWarning = 0x0030;
inline constexpr unsigned kIconInformation = 0x0040;
inline constexpr unsigned kSystemModal = 0x1000;
inline constexpr unsigned kButtonsMask = 0x000F;
inline constexpr unsigned kIconMask = 0x00F0;

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
}  // namespace mb

// One box or question (Windows-1251 texts; caption empty: the program's).
struct TPrompt {
  std::string text;
  std::string caption;
  unsigned flags = mb::kOk;
};

// Answers boxes and questions: the window's shows them, a test's answers
// them as scripted.
class IPrompter {
 public:
  virtual ~IPrompter() = default;
  // Returns the answer (mb::kIdOk, kIdYes, kIdNo, ...).
  virtual int Ask(const TPrompt& prompt) = 0;
};

// The two status bars of the main window.
enum class TStatusBar {
  Main,  // StatusBar1: countdowns, archiving
  List,  // StatusBar2: folder counts, transfer
};

// Pages of PageControl1.
inline constexpr int kPageMessageList = 0;  // TabSheet1 "Список сообщений"
inline constexpr int kPageSessionLog = 1;   // TabSheet2 "Протокол сессии"

// The main window around a command that runs by hand: the chosen row of
// the message list is remembered when the outermost such command starts
// and chosen again when it ends, while that row still exists. Commands may
// nest (the preparation dialog sends from within "Подготовить").
class IHandRunWindow {
 public:
  virtual ~IHandRunWindow() = default;
  // stoppable: the user may stop the run until it ends.
  virtual void HandRunStarted(bool stoppable) { (void)stoppable; }
  // Stopping off again if it was on; reload: the shown folder's list
  // rebuilt first.
  virtual void HandRunEnded(bool reload) { (void)reload; }
};

class IExchangeUi : public IGatewayUi {
 public:
  // A box or question through the window's prompter; returns the answer.
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
  // errLabel: its text, text colour and hint (the archiving status, the
  // list's notices). errLabel1 is IGatewayUi's SetErrorCaption/SetErrorHint.
  virtual void SetErrLabel(const std::string& text, TColor color) = 0;
  virtual void SetErrLabelHint(const std::string& text) = 0;
  // ArchiveGauge over panel 3 of StatusBar1.
  virtual void SetArchiveGauge(bool visible, int position, int maximum) = 0;
  // The text of one panel of a status bar.
  virtual void SetStatusText(TStatusBar bar, int panel, const std::string& text) = 0;
  // The page a run shows (kPageMessageList, kPageSessionLog), and whether
  // the message list is offered while it runs.
  virtual void ShowRunPage(int page) = 0;
  virtual void SetMessageListOffered(bool offered) = 0;
  // Switches the main window's navigation and commands off and on
  // together, then lets pending messages be processed.
  virtual void EnableMainControls(bool enabled) = 0;

  // The certificate state of the note panel: Label9 (label 9, the exchange
  // certificate) and Label10 (label 10, the signature certificate), text
  // and whether it is red. A window without them ignores it.
  virtual void SetCertLine(int label, const std::string& text, bool red) {
    (void)label, (void)text, (void)red;
  }
  // Automatic sending off in the window: ToolButton7 up, Timer1 off and the
  // settings dialog's CheckBox2 unchecked; receiving the same with
  // ToolButton8, Timer2 and CheckBox1. The settings object is the caller's.
  virtual void StopAutoSend() {}
  virtual void StopAutoReceive() {}
};
