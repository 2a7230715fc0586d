/*
 * Turns window calls into stored values: pane lines, boxes and control switches pile up in order,
 * while labels, gauge and status texts keep just their latest value. ShowMessage goes through
 * MessageBox, which records the prompt before it asks the prompter. EnableMainControls goes
 * through Pump, so a hook in on_pump can look at the stored state, or change it, in the middle of
 * an engine operation.
 */
#include "exchange/headless_ui.h"

#include "platform/pump.h"

int TScriptedPrompter::Ask(const TPrompt& prompt) {
  asked.push_back(prompt);
  if (!script.empty()) {
    int answer = script.front();
    script.pop_front();
    return answer;
  }
  // Zero counts as unset, so the answer then follows the buttons: kYesNo | kIconWarning masks down
  // to kYesNo and gives kIdYes.
  if (fallback) return fallback;
  return (prompt.flags & mb::kButtonsMask) == mb::kYesNo ? mb::kIdYes : mb::kIdOk;
}

THeadlessUi::THeadlessUi(MainState& state, IPrompter* prompter)
    : state_(state), prompter_(prompter ? prompter : &own_prompter_) {}

void THeadlessUi::ShowMessage(const std::string& text) { MessageBox(text, {}, mb::kOk); }

void THeadlessUi::WritePane(TColor color, int style, const std::string& text) {
  pane.push_back({color, style, text});
}

void THeadlessUi::Pump() {
  ++pumps;
  platform::pump();
  if (on_pump) on_pump();
}

int THeadlessUi::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  TPrompt prompt{text, caption, flags};
  boxes.push_back(prompt);
  return prompter_->Ask(prompt);
}

void THeadlessUi::SetErrLabel(const std::string& text, TColor color) {
  errLabel = text;
  errLabelColor = color;
}

void THeadlessUi::SetArchiveGauge(bool visible, int position, int maximum) {
  archiveGaugeVisible = visible;
  archiveGaugePosition = position;
  archiveGaugeMaximum = maximum;
}

void THeadlessUi::SetStatusText(TStatusBar bar, int panel, const std::string& text) {
  statusTexts[{bar, panel}] = text;
}

void THeadlessUi::EnableMainControls(bool enabled) {
  controlsEnabled = enabled;
  controlSwitches.push_back(enabled);
  // Pumped last, so on_pump already sees the new control state.
  Pump();
}

std::vector<std::string> THeadlessUi::PaneTexts() const {
  std::vector<std::string> out;
  for (const PaneLine& l : pane) out.push_back(l.text);
  return out;
}

std::string THeadlessUi::StatusText(TStatusBar bar, int panel) const {
  auto it = statusTexts.find({bar, panel});
  return it == statusTexts.end() ? std::string() : it->second;
}
