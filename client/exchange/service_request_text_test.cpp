/*
 * Pins the request texts as literal strings, so that a changed key, order or line end in a body
 * fails here. The expected rows are written out in full and not built from the constants of the
 * header. The other tests cover address derivation, the refusal of control bytes and the local
 * time stamps; the last one changes the process's time zone and puts it back.
 */
#include "exchange/service_request_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(ServiceRequestText, Addresses) {
  // One object serves all calls, so the empty DN also proves that the addresses of the first call
  // are wiped.
  TServiceAddresses a;
  ASSERT_EQ(DeriveServiceAddresses("C=RU;O=Bank;CN=Ivanov", a), 0);
  EXPECT_EQ(a.org, "Bank.RU");
  EXPECT_EQ(a.service, "C=RU;O=Bank;");
  EXPECT_NE(DeriveServiceAddresses("", a), 0);
  EXPECT_TRUE(a.org.empty() && a.service.empty());
  EXPECT_NE(DeriveServiceAddresses("garbage", a), 0);
}

// Every request the client sends, byte for byte.
TEST(ServiceRequestText, SubjectsAndBodies) {
  // Each field has its own value, which makes a mix-up visible: kind 4 writes edit1 as User-From
  // and edit2 as Name, kind 6 writes them as User and Reference.
  TRequestValues v;
  v.user = "C=RU;O=Bank;CN=Ivanov";
  v.edit1 = "C=RU;O=Bank;CN=Petrov";
  v.edit2 = "0123456789ABCDEF0123456789ABCDEF";
  v.dateFrom = "20240301";
  v.dateTo = "20240315";
  struct Row {
    int kind;
    const char* subject;
    std::string body;
  };
  const std::vector<Row> rows = {
      {0, "Запрос на протокол", "Type: Protocol\nUser: C=RU;O=Bank;CN=Ivanov\nDate: 20240301\n"},
      {1, "Запрос на биллинг",
       "Type: Billing by time\nUser: C=RU;O=Bank;CN=Ivanov\nDate-Begin: 20240301\nDate-End: 20240315\n"
       "Account-Confirmations: 1\n"},
      {2, "Запрос на расшифровку биллинга",
       "Type: Billing by file\nUser: C=RU;O=Bank;CN=Ivanov\nDate-Begin: 20240301\nDate-End: 20240315\n"
       "Operation: ALL\nAccount-Confirmations: 1\n"},
      {3, "Запрос на проверку сервера", "Type: Ping\n"},
      {4, "Запрос на восстановление сообщения",
       "Type: Request for Restore messages\nUser: C=RU;O=Bank;CN=Ivanov\nUser-From: C=RU;O=Bank;CN=Petrov\n"
       "Name: 0123456789ABCDEF0123456789ABCDEF\nDate-Begin: 20240301\nDate-End: 20240315\n"},
      {5, "Запрос на новый сертификат", "Type: Request for Certificate\n"},
      {6, "Запрос на получение статуса сообщения",
       "Type: Request for Status of message\nUser: C=RU;O=Bank;CN=Petrov\nDate: 20240301\n"
       "Reference: 0123456789ABCDEF0123456789ABCDEF\n"},
  };
  for (const Row& r : rows) {
    // Adds the kind to a failure message, as the rows share the same two checks.
    SCOPED_TRACE(r.kind);
    EXPECT_EQ(RequestSubject(r.kind), r.subject);
    EXPECT_EQ(RequestBody(r.kind, v), r.body);
  }
  // 7 and -1 lie just outside the valid kinds 0 to 6.
  EXPECT_EQ(RequestSubject(7), "");
  EXPECT_EQ(RequestBody(-1, v), "");
  EXPECT_EQ(StatusRequestBody("C=RU;O=Bank;CN=Ivanov", "20240102", "ABC"),
            "Type: Request for Status of message\nUser: C=RU;O=Bank;CN=Ivanov\nDate: 20240102\nReference: ABC\n");
  EXPECT_EQ(std::string(kStatusRequestSubject), "Запрос на получение статуса сообщения");
  EXPECT_EQ(DesktopRequestBody("UPD", "orbisk_update_list.txt"),
            "Type: Message from desktop\nDesktop: UPD\nMessage: orbisk_update_list.txt\n");
  EXPECT_EQ(std::string(kDesktopRequestSubject), "Запрос на сообщение");
  // The ping is one line.
  EXPECT_EQ(RequestBody(kRequestPing, {}), "Type: Ping\n");
}

TEST(ServiceRequestText, ControlBytesRefused) {
  TRequestValues clean{"C=RU;O=Bank;CN=Ivanov", "*", "file*.txt", "20240301", "20240315"};
  EXPECT_TRUE(RequestValuesClean(kRequestRestore, clean));
  using namespace std::string_view_literals;
  // The sv suffix keeps the length, so "a\0b" is three bytes; as a plain C string it would end
  // after the "a" and hold no control byte.
  for (std::string_view bad : {"a\nType: Ping"sv, "a\rb"sv, "a\0b"sv, "\tx"sv, "x\x7f"sv}) EXPECT_TRUE(HasControlBytes(bad));
  TRequestValues v = clean;
  // One line break in a value is enough to forge a second User line. Restore and status both write
  // edit2, so both refuse it.
  v.edit2 = "name\nUser: C=RU;O=Other;";
  EXPECT_FALSE(RequestValuesClean(kRequestRestore, v));
  EXPECT_FALSE(RequestValuesClean(kRequestStatus, v));
  EXPECT_TRUE(RequestValuesClean(kRequestPing, v));  // writes none of them
  // Starting again from the good values leaves edit1 as the sole cause of the refusal.
  v = clean;
  v.edit1 = "C=RU;O=Bank;\r";
  EXPECT_FALSE(RequestValuesClean(kRequestRestore, v));
  EXPECT_FALSE(HasControlBytes("Доска объявлений"));  // 8-bit letters are text
}

TEST(ServiceRequestText, StampsAreLocal) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer from getenv. After that, old only tells
  // whether TZ was set at all.
  const std::string saved = old ? old : "";
  setenv("TZ", "Europe/Moscow", 1);
  tzset();
  // 2024-03-15 21:30:05 UTC is the 16th in Moscow (UTC+3).
  const int64_t t = 1710538205;
  EXPECT_EQ(LocalDayText(t), "20240316");
  EXPECT_EQ(RequestStamp(t), "20240316003005");
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
