// WorkResp and ExpireCert on the exchange engine: the status lines, the
// error label and the automatic-exchange switches go to the engine's
// IExchangeUi, the signature rows come from the message database, the
// certificate goes through the engine's gateway. The message's attachments
// (Tfrm_main::GetInfo and GetFileFromDB) and the database-idle flag are the
// window's.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "exchange/cert_answer.h"
#include "exchange/exchange_engine.h"

class ICertAnswerWindow {
 public:
  virtual ~ICertAnswerWindow() = default;
  // The message's attachment names in order.
  virtual std::vector<std::string> AttachmentNames(uint32_t id) = 0;
  // Saves one attachment at a program path; 1 when saved.
  virtual int FetchAttachment(uint32_t id, const std::string& destination, const std::string& name) = 0;
  virtual void SetDbIdle(bool idle) = 0;
};

class TEngineCertAnswerHost : public ICertAnswerHost {
 public:
  TEngineCertAnswerHost(TExchangeEngine& engine, ICertAnswerWindow* window) : e_(engine), window_(window) {}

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
  ICertAnswerWindow* window_;
};

// ExpireCert with the engine's window.
int ExpireCert(TExchangeEngine& engine);
// WorkResp for a registered certificate answer; without a window no
// attachment is read.
void WorkResp(TExchangeEngine& engine, const TRecord& record, ICertAnswerWindow* window);
