// WorkResp and ExpireCert on the exchange engine: the status lines, the
// error label and the automatic-exchange switches go to the engine's
// IExchangeUi, the signature rows come from the message database, the
// certificate goes through the engine's gateway. The message's attachments
// and the database-idle flag are the engine's store's.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "exchange/cert_answer.h"
#include "exchange/exchange_engine.h"

class TEngineCertAnswerHost : public ICertAnswerHost {
 public:
  explicit TEngineCertAnswerHost(TExchangeEngine& engine) : e_(engine) {}

  void SetCertLine(int label, const std::string& text, bool red) override;
  void SetErrorLabel(const std::string& caption, const std::string& hint, bool showHint) override;
  void StopAutoSend() override;
  void StopAutoReceive() override;
  std::vector<std::string> AttachmentNames(uint32_t id) override;
  std::vector<TSignRow> SignatureRows(uint32_t id) override;
  int FetchAttachment(uint32_t id, const std::string& destination, const std::string& name) override;
  int InstallCertificate(const std::string& container, const std::vector<uint8_t>& certificate) override;
  void SetVerify() override;
  void ShowMessage(const std::string& text) override;
  void ShowWarning(const std::string& text) override;
  void SetDbIdle(bool idle) override;
  void ClearCertRequestQueued() override;

 private:
  TExchangeEngine& e_;
};

// ExpireCert with the engine's window.
int ExpireCert(TExchangeEngine& engine);
// WorkResp for a registered certificate answer; its attachments are read
// from the Inbox's database and files (none without a tree model).
void WorkResp(TExchangeEngine& engine, const TRecord& record);
