// The address-book request to the network centre: a service package whose
// body is "Type: Address Book". This side checks the certificate state,
// writes the body file, names the service recipient and hands the package
// to the request sender, which builds, registers and sends it.
#pragma once
#include <string>
#include <vector>

// The revocation state of the user's certificates: non-zero forbids
// requests.
class IRevState {
 public:
  virtual ~IRevState() = default;
  virtual int GetRevState() = 0;
};

// What the sender gets: program paths (Windows-1251, "\"), below the work
// folder.
struct TAbRequestPackage {
  std::string packageFile;  // data\files\temp\requestYYYYMMDDhhnnss.cms
  std::string subject;      // "Запрос адресной книги"
  std::string bodyFile;     // data\files\temp\$$QuenbyBody$$.txt
  std::string body;         // "Type: Address Book\n"
  int type = 1;             // service package
  std::vector<std::string> recipients;
};

enum class TAbSendResult {
  Sent,        // registered and sent
  NotCreated,  // the package could not be made; nothing registered
  NotSent,     // registered, but not sent (limit, connection, copy)
};

class IRequestSender {
 public:
  virtual ~IRequestSender() = default;
  virtual TAbSendResult SendRequest(const TAbRequestPackage& package) = 0;
};

// The windows the request speaks to.
class IAbRequestUi {
 public:
  virtual ~IAbRequestUi() = default;
  virtual void ShowRequestMessage(const std::string& text, const std::string& caption) = 0;
  virtual void WritePane(const std::string& text, bool error) = 0;
  virtual void SetMainControlsEnabled(bool enabled) = 0;
  // 0 the message list page, 1 "Протокол сессии".
  virtual void ShowMainPage(int page) = 0;
  virtual void CloseAddressBook() = 0;
};

inline constexpr const char* kAbRequestRefused = "Операция недоступна. Сертификат отозван либо просрочен.";
inline constexpr const char* kAbRequestSent =
    "Запрос отправлен. \nДля загрузки адресной книги необходимо перейти в меню \"Документ -> Принять\"";

// Runs the request for the user's own DN (LastClientDN). Returns what the
// sender reported, or NotCreated when it was never asked.
TAbSendResult SendAddressBookRequest(const std::string& last_client_dn, IRevState& rev, IRequestSender& sender,
                                     IAbRequestUi& ui);
