// The main window as the signature commands see it: the selected folder and
// messages, the message information dialog, the date texts and the steps
// that rebuild a signed message of Prepared.
#pragma once
#include <string>
#include <vector>

#include "exchange/sign_commands.h"

class Tfrm_main;

class TMainSignWindow : public ISignWindow {
 public:
  explicit TMainSignWindow(Tfrm_main& window) : window_(window) {}

  bool Ready() const override;
  void ShowMessage(const std::string& text) override;
  void SetDbIdle(bool idle) override;
  TVectorTreeStruct* SelectedFolder() override;
  std::vector<TRecord*> SelectedMessages() override;
  std::string MessageFolder(const TRecord& record) override;
  // Tfrm_sign, modal, centred on the main window.
  void ShowSignDialog(const TSignPages& pages) override;
  void Repaint() override;
  std::string LongDate(int64_t time) override;
  std::string ShortDate(int64_t time) override;
  int FetchAttachment(uint32_t id, const std::string& destination, const std::string& name) override;
  void EnableMainControls(bool enabled) override;
  void ShowRunPage(int page) override;
  void ResetTransfer() override;
  void DropMessage(TVectorTreeStruct& folder, TRecord* record) override;

 private:
  Tfrm_main& window_;
};
