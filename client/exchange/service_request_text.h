// The texts of service requests to the network's centre: the two addresses
// derived from the user's name, the subjects and the bodies ("Type: ..."
// first, then "Key: value" lines), and the request package's time stamp.
// Pure functions; the commands that build and send requests are in
// exchange/service_request.h.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Kinds of the request dialog, the index of its radio group.
enum TRequestKind : int {
  kRequestProtocol = 0,
  kRequestBillingByTime = 1,
  kRequestBillingByFile = 2,
  kRequestPing = 3,
  kRequestRestore = 4,
  kRequestCertificate = 5,
  kRequestStatus = 6,
};
inline constexpr int kRequestKinds = 7;

inline constexpr char kStatusRequestSubject[] = "Запрос на получение статуса сообщения";
inline constexpr char kDesktopRequestSubject[] = "Запрос на сообщение";
inline constexpr char kUpdateListFile[] = "orbisk_update_list.txt";
inline constexpr char kRequestBodyFile[] = "data\\files\\temp\\$$QuenbyBody$$.txt";
inline constexpr char kCertRequestFile[] = "data\\files\\temp\\$$requestCertificate$$";

// The organisation address ("Bank.RU": organisation, a point, country; the
// store server's user name) and the service address ("C=RU;O=Bank;", the
// only recipient of a request).
struct TServiceAddresses {
  std::string org;
  std::string service;
};
// 0, or the error of DNToOrgAddress (both texts empty then).
int DeriveServiceAddresses(std::string_view lastClientDN, TServiceAddresses& out);

// The values a dialog request writes: dates are "yyyymmdd".
struct TRequestValues {
  std::string user;      // LastClientDN
  std::string edit1;     // kind 4: "От кого (DN или *)"; kind 6: "От кого (DN)"
  std::string edit2;     // kind 4: "Имя файла (или маска)"; kind 6: "Референс (32 символа)"
  std::string dateFrom;  // deFrom (kinds 0-2), "Дата с" (4), "Дата отправки" (6)
  std::string dateTo;    // deTo (kinds 1, 2), "Дата по" (4)
};

// The subject of a dialog kind; empty for a kind out of range.
std::string RequestSubject(int kind);
// The body of a dialog kind; empty for a kind out of range.
std::string RequestBody(int kind, const TRequestValues& values);
// "Запрос состояния доставки": one sent message.
std::string StatusRequestBody(std::string_view user, std::string_view date, std::string_view reference);
// A file of a bulletin board (also the update list).
std::string DesktopRequestBody(std::string_view board, std::string_view file);

// True when the text holds a CR, LF or other control byte: as a value it
// would add lines to the body the centre reads.
bool HasControlBytes(std::string_view text);
// True when every value that a kind writes into its body is one line.
bool RequestValuesClean(int kind, const TRequestValues& values);

// A local day as "yyyymmdd" and a local time as "yyyymmddhhnnss".
std::string LocalDayText(int64_t seconds);
std::string RequestStamp(int64_t seconds);
