// THeadlessUi: the exchange's window interface without a window. It keeps
// what a window would show (pane lines, boxes, labels, gauges, status texts,
// page, controls) and answers boxes and questions through a prompter, so
// tests read it back and a second user runs the engine without a screen.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "exchange/exchange_ui.h"
#include "exchange/main_state.h"

// Answers from a script, in order; once the script is used up, `fallback`
// (OK for plain boxes, Yes for questions unless set). Every prompt is kept.
class TScriptedPrompter : public IPrompter {
 public:
  int Ask(const TPrompt& prompt) override;
  void Push(int answer) { script.push_back(answer); }

  std::deque<int> script;
  int fallback = 0;  // 0: mb::kIdOk, or mb::kIdYes for a Yes/No question
  std::vector<TPrompt> asked;
};

class THeadlessUi : public IExchangeUi {
 public:
  struct PaneLine {
    TColor color;
    int style;
    std::string text;
  };

  // state: where the stop command lives (StopRequested). prompter: null
  // for the ui's own TScriptedPrompter.
  explicit THeadlessUi(MainState& state, IPrompter* prompter = nullptr);

  // IGatewayUi
  void ShowMessage(const std::string& text) override;
  void WritePane(TColor color, int style, const std::string& text) override;
  void SetErrorCaption(const std::string& text) override { errLabel1 = text; }
  void SetErrorHint(const std::string& text) override { errLabel1Hint = text; }
  void SetProgressMax(int max) override { transferMax = max; }
  int ProgressMax() const override { return transferMax; }
  void SetProgress(int value) override { transferPosition = value; }
  void SetTransferText(const std::string& text) override { SetStatusText(TStatusBar::List, 2, text); }
  bool StopRequested() const override { return state_.StopRequested; }
  void ClearStopRequested() override { state_.StopRequested = false; }
  // Runs the platform's pump hook and then on_pump.
  void Pump() override;

  // IExchangeUi
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  void SetErrLabel(const std::string& text, TColor color) override;
  void SetErrLabelHint(const std::string& text) override { errLabelHint = text; }
  void SetArchiveGauge(bool visible, int position, int maximum) override;
  void SetStatusText(TStatusBar bar, int panel, const std::string& text) override;
  void ShowRunPage(int page) override { currentPage = page; }
  void SetMessageListOffered(bool visible) override { listTabVisible = visible; }
  void EnableMainControls(bool enabled) override;
  void SetCertLine(int label, const std::string& text, bool red) override { certLines[label] = {text, red}; }
  void StopAutoSend() override { autoSendStopped = true; }
  void StopAutoReceive() override { autoReceiveStopped = true; }

  IPrompter& Prompter() { return *prompter_; }
  TScriptedPrompter& OwnPrompter() { return own_prompter_; }
  std::vector<std::string> PaneTexts() const;
  std::string StatusText(TStatusBar bar, int panel) const;

  std::vector<PaneLine> pane;
  std::vector<TPrompt> boxes;  // every box and question, in order
  std::string errLabel, errLabelHint, errLabel1, errLabel1Hint;
  TColor errLabelColor = clBlack;
  int transferMax = 100, transferPosition = 0;
  bool archiveGaugeVisible = false;
  int archiveGaugePosition = 0, archiveGaugeMaximum = 100;
  std::map<std::pair<TStatusBar, int>, std::string> statusTexts;
  int currentPage = kPageMessageList;
  bool listTabVisible = true;
  bool controlsEnabled = true;
  std::vector<bool> controlSwitches;  // every EnableMainControls, in order
  int pumps = 0;
  std::function<void()> on_pump;
  std::map<int, std::pair<std::string, bool>> certLines;  // Label9, Label10: text, red
  bool autoSendStopped = false, autoReceiveStopped = false;

 private:
  MainState& state_;
  TScriptedPrompter own_prompter_;
  IPrompter* prompter_;
};
