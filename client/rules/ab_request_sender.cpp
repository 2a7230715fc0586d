#include "rules/ab_request_sender.h"

#include "foundation/dn_helpers.h"
#include "foundation/settings.h"

// "Запрос отправлен" is logged by the request itself, after the sender.
const SendTexts kAbRequestSendTexts = {false, "REQUEST", "Отправляется запрос :%s",
                                       "Запрос %s невозможно отправить. Исчерпан лимит.", nullptr, nullptr};

TAbSendResult TAbRequestSender::SendRequest(const TAbRequestPackage& package) {
  TRecord* record = workflow_.CreatePackage(package.packageFile, package.subject, package.recipients,
                                            {package.bodyFile}, nullptr);
  if (record == nullptr) return TAbSendResult::NotCreated;
  std::string org;
  if (PReg == nullptr || DNToOrgAddress(PReg->LastClientDN, org) != 0) org.clear();
  const SendOutcome outcome = workflow_.SendPackage(record, org, true, kAbRequestSendTexts);
  window_.RefreshShownFolder();
  workflow_.ClearTransfer();
  return outcome == SendOutcome::kSent ? TAbSendResult::Sent : TAbSendResult::NotSent;
}
