/*
 * Builds the texts of service requests from values the caller has at hand: addresses from a DN,
 * subject and body from a kind number, stamps from a time in seconds. The kind ties three
 * functions together: RequestSubject picks the title, RequestBody the lines, and
 * RequestValuesClean tests the values those lines take in. RequestBody inserts values as they are,
 * so the test has to come before the body is used. Nothing is kept between calls.
 */
#include "exchange/service_request_text.h"

#include <cstdio>
#include <ctime>

#include "foundation/dn_helpers.h"
#include "platform/clock.h"

// Clears out first, so a failed call leaves no addresses of an earlier user behind. The service
// address is made from the organisation address, not from the DN, which drops the CN part.
int DeriveServiceAddresses(std::string_view lastClientDN, TServiceAddresses& out) {
  out = {};
  std::string org;
  const int r = DNToOrgAddress(lastClientDN, org);
  // Both the organisation and the country are needed.
  if (r != 0) return r;
  // With "Bank.RU" the point is at 4 and both sides have text. ".RU", "Bank" and "Bank." return 1.
  const size_t dot = org.find('.');
  if (dot == 0 || dot == std::string::npos || dot + 1 == org.size()) return 1;
  out.org = org;
  out.service = DottedToDN(org);
  return 0;
}

// The kind is the index into the table, so the titles must stand in the order of TRequestKind.
std::string RequestSubject(int kind) {
  static const char* const kSubjects[kRequestKinds] = {
      "Запрос на протокол",           "Запрос на биллинг",
      "Запрос на расшифровку биллинга", "Запрос на проверку сервера",
      "Запрос на восстановление сообщения", "Запрос на новый сертификат",
      kStatusRequestSubject};
  return kind >= 0 && kind < kRequestKinds ? kSubjects[kind] : std::string();
}

std::string RequestBody(int kind, const TRequestValues& v) {
  switch (kind) {
    case kRequestProtocol:
      return "Type: Protocol\nUser: " + v.user + "\nDate: " + v.dateFrom + "\n";
    case kRequestBillingByTime:
      return "Type: Billing by time\nUser: " + v.user + "\nDate-Begin: " + v.dateFrom + "\nDate-End: " + v.dateTo +
             "\nAccount-Confirmations: 1\n";
    case kRequestBillingByFile:
      return "Type: Billing by file\nUser: " + v.user + "\nDate-Begin: " + v.dateFrom + "\nDate-End: " + v.dateTo +
             "\nOperation: ALL\nAccount-Confirmations: 1\n";
    case kRequestPing:
      return "Type: Ping\n";
    case kRequestRestore:
      return "Type: Request for Restore messages\nUser: " + v.user + "\nUser-From: " + v.edit1 + "\nName: " + v.edit2 +
             "\nDate-Begin: " + v.dateFrom + "\nDate-End: " + v.dateTo + "\n";
    case kRequestCertificate:
      return "Type: Request for Certificate\n";
    // Here the User line carries edit1, the sender typed in the dialog, and not v.user as in the
    // other kinds.
    case kRequestStatus:
      return StatusRequestBody(v.edit1, v.dateFrom, v.edit2);
    default:
      return {};
  }
}

std::string StatusRequestBody(std::string_view user, std::string_view date, std::string_view reference) {
  return "Type: Request for Status of message\nUser: " + std::string(user) + "\nDate: " + std::string(date) +
         "\nReference: " + std::string(reference) + "\n";
}

std::string DesktopRequestBody(std::string_view board, std::string_view file) {
  return "Type: Message from desktop\nDesktop: " + std::string(board) + "\nMessage: " + std::string(file) + "\n";
}

// The bytes are read as unsigned: with a signed char, letters from 0x80 up would be negative and
// count as below 0x20.
bool HasControlBytes(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Must follow RequestBody case by case: a value newly written there has to be tested here too.
bool RequestValuesClean(int kind, const TRequestValues& v) {
  switch (kind) {
    case kRequestProtocol:
      return !HasControlBytes(v.user) && !HasControlBytes(v.dateFrom);
    case kRequestBillingByTime:
    case kRequestBillingByFile:
      return !HasControlBytes(v.user) && !HasControlBytes(v.dateFrom) && !HasControlBytes(v.dateTo);
    case kRequestRestore:
      return !HasControlBytes(v.user) && !HasControlBytes(v.edit1) && !HasControlBytes(v.edit2) &&
             !HasControlBytes(v.dateFrom) && !HasControlBytes(v.dateTo);
    case kRequestStatus:
      return !HasControlBytes(v.edit1) && !HasControlBytes(v.edit2) && !HasControlBytes(v.dateFrom);
    // Ping and certificate bodies hold no values, and an unknown kind has an empty body.
    default:
      return true;
  }
}

namespace {
std::tm LocalTm(int64_t seconds) {
  std::tm t{};
  platform::local_time(seconds, t);
  return t;
}
}  // namespace

std::string LocalDayText(int64_t seconds) {
  const std::tm t = LocalTm(seconds);
  char buf[64];
  // tm counts years from 1900 and months from 0: 124 and 2 give "202403".
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return buf;
}

std::string RequestStamp(int64_t seconds) {
  const std::tm t = LocalTm(seconds);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return buf;
}
