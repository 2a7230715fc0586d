// The request sender of the address-book request: builds, registers and
// sends the package on the gateway's request workflow, with the texts and
// rules of the address-book request (it is sent whatever the automatic
// sending, and its failures have no message of their own).
#pragma once
#include "gateway/request_workflow.h"
#include "rules/ab_request.h"

extern const SendTexts kAbRequestSendTexts;

class TAbRequestSender : public IRequestSender {
 public:
  TAbRequestSender(TRequestWorkflow& workflow, IRequestWindow& window) : workflow_(workflow), window_(window) {}
  TAbSendResult SendRequest(const TAbRequestPackage& package) override;

 private:
  TRequestWorkflow& workflow_;
  IRequestWindow& window_;
};
