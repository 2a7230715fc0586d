// The signed content of a message (its files mapped read-only and cut into
// parts) and the headless model of the message information dialog
// (Tfrm_sign): the signature, confirmation and status pages that SignInfo
// and N55Click fill.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quenby.h"

inline constexpr char kSignatureFileName[] = "PKCS7_MESSAGE_SIGNATURE.SGN";
inline constexpr size_t kSignPartSize = 104857600;

// The files of a message in order, mapped read-only, as the library's
// signing and verification calls take them: every file gives size / part
// full parts and one last part of the remainder (empty for a multiple).
class TSignedContent {
 public:
  TSignedContent() = default;
  ~TSignedContent();
  TSignedContent(const TSignedContent&) = delete;
  TSignedContent& operator=(const TSignedContent&) = delete;

  // Maps the files (disk paths); false when one cannot be opened or mapped.
  bool Map(const std::vector<std::string>& diskPaths, size_t partSize = kSignPartSize);
  int32_t Count() const { return static_cast<int32_t>(parts_.size()); }
  const uint8_t* const* Parts() const { return parts_.data(); }
  const int32_t* Lengths() const { return lengths_.data(); }

 private:
  struct Mapping {
    void* data = nullptr;
    size_t size = 0;
  };
  std::vector<Mapping> maps_;
  std::vector<const uint8_t*> parts_;
  std::vector<int32_t> lengths_;
};

// The CmsSignParams of a command and the texts it points at.
struct TSignParams {
  std::string container, signer, directory;
  CmsSignParams params{};
  TSignParams(const std::string& container, const std::string& signer, const std::string& host, unsigned port,
              uint32_t lifetime);
  TSignParams(const TSignParams&) = delete;
  TSignParams& operator=(const TSignParams&) = delete;
};

// Date texts of the main window: the long and the short form.
using DateText = std::function<std::string(int64_t)>;

struct TSignPages {
  std::string caption;
  std::vector<std::string> signatures;  // "Подписи"
  struct Row {
    std::string to, state;  // "Кому", "Подтверждение"
  };
  std::vector<Row> confirmations;       // "Подтверждения"
  bool confirmationsVisible = true;
  std::string status;                   // "Статус"
};

// One signer's block of SignInfo; k counts from 1; verify is the result of
// CMSMessageVerifySign for index k - 1.
void AddSignerBlock(TSignPages& pages, int k, const CmsSignerEntry& signer, int verify, const DateText& longDate);

// The rows N55Click reads.
struct TSignRowText {
  std::string sgnname, sgndate, hash, sign;
  int verify = 0;
};
struct TConfRowText {
  std::string confname, confdate, recvdate;
};
// The "Подписи" page of N55Click. folderRole: the tree id of the folder.
void FillStoredInfo(TSignPages& pages, const std::string& packageName, const std::string& referens, int folderRole,
                    const std::vector<TSignRowText>& signs, const std::vector<TConfRowText>& confs,
                    const DateText& longDate, const DateText& shortDate);
// The second column of a recipient of a sent message.
std::string ConfirmationState(int count, const std::string& confdate, const DateText& shortDate);
// Every non-empty line of a status text, each ended by a line feed; text
// after the last line feed is not shown.
std::string StatusPageText(const std::string& sttxt);
