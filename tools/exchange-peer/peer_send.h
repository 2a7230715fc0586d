// Sending without a window: the preparation of one message (attachments,
// one recipient, a subject) through the engine's own preparation and send
// run, as "Отправить" of the preparation dialog does, with the window's
// part of sending played by the store operations. Kept in a unit of its own.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "exchange/exchange_engine.h"

class PeerSender {
 public:
  explicit PeerSender(TExchangeEngine& engine);
  ~PeerSender();
  PeerSender(const PeerSender&) = delete;
  PeerSender& operator=(const PeerSender&) = delete;

  // Builds, registers and sends one message; false with a reason (UTF-8).
  // `to` and `subject` are the programs' 8-bit texts.
  bool Send(const std::vector<std::filesystem::path>& files, const std::string& to, const std::string& subject,
            std::string& error);

 private:
  struct Parts;
  TExchangeEngine& engine_;
  std::unique_ptr<Parts> parts_;
};
