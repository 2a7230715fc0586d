/*
 * Drives alerts from LogMessage through the loaded logger module to a shell script that stands in
 * for the mail program. The script leaves its arguments and standard input in files, which the
 * tests read back and decode. Expected texts rely on the clock standing at 2026-12-16 12:00:00.
 * Each fixture test must call mailed() before it looks at those files, since that call waits for
 * the script to end. A last table test checks the address rule alone.
 */
#include "foundation/log_mail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "foundation/logger.h"
#include "foundation/logger_service.h"
#include "foundation/servs.h"
#include "foundation/testing/logger_testing.h"
#include "platform/cp1251.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace fs = std::filesystem;
using logger_testing::FixedLogWorld;
using testing_support::TempDir;

namespace {

// Characters outside the alphabet, such as line ends and '=', are skipped, and leftover bits are
// dropped. "TQ==" gives 19 and 16, together 12 bits; the upper 8 are 0x4D and the remaining 4 are
// never written.
std::string base64_decode(std::string_view text) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if ((bits += 6) >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// The decoded content of the MIME part whose headers contain `marker`.
std::string part_content(const std::string& message, const std::string& marker) {
  size_t at = message.find(marker);
  if (at == std::string::npos) return {};
  // The first blank line after the marker ends the part's headers; the 4 added below steps over
  // its CR LF CR LF. The content runs up to the next delimiter.
  size_t start = message.find("\r\n\r\n", at);
  size_t end = message.find("--=_pelmora_alert_part", start);
  return base64_decode(message.substr(start + 4, end - start - 4));
}

// A mail program that records its arguments and its standard input, with
// the logger running on the built module and alerts switched on.
class LogMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "$@" leaves out the program name and is written one argument to a line. cat reads standard
    // input to its end, so the stdin file holds the whole message.
    const fs::path script = tools_.path() / "fake-sendmail";
    testing_support::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (tools_.path() / "argv").string() +
                                            "\"\ncat > \"" + (tools_.path() / "stdin").string() + "\"\n");
    ::chmod(script.c_str(), 0700);
    script_ = platform::program_name(script);
    world_.settings.work_dir = platform::program_name(work_.path()) + "\\";
    world_.settings.mail_switch = true;
    world_.settings.mail_account = "client@example.org";
    world_.settings.mail_recipient = "admin@example.org";
    // Comes after the settings are filled in, because the work directory is passed to the module
    // at its start.
    servs_ = StartLogger(platform::program_name(testing_support::app_dir()) + "\\", world_.settings.work_dir);
  }
  void TearDown() override { CloseLogger(servs_, std::chrono::milliseconds(0)); }

  void set_mail_client(const std::string& value) {
    ASSERT_TRUE(platform::Registry::set_string(platform::Hive::LocalMachine, "Software\\Clients\\Mail", "", value));
  }
  // The stdin file is never removed during a test, so one false result at the end covers every
  // message logged before it.
  bool mailed() {
    ReapMailers(true);
    return fs::exists(tools_.path() / "stdin");
  }
  std::string day_log() const {
    return testing_support::read_file(work_.path() / "data/logs/20261216/Pelmora 5/Pelmora 5.txt");
  }

  testing_support::ScopedRegistry registry_;
  TempDir work_, tools_;
  FixedLogWorld world_;
  std::unique_ptr<TServs> servs_;
  std::string script_;
};

TEST_F(LogMailTest, AlertCarriesHeadersBodyAndTheDayLog) {
  set_mail_client(script_);
  LogMessage(true, 'E', 256, "disk failed %d", 5);
  ASSERT_TRUE(mailed());
  EXPECT_EQ(testing_support::read_file(tools_.path() / "argv"), "-t\n-oi\n");

  const std::string message = testing_support::read_file(tools_.path() / "stdin");
  EXPECT_NE(message.find("From: client@example.org\r\n"), std::string::npos) << message;
  EXPECT_NE(message.find("To: admin@example.org\r\n"), std::string::npos);
  EXPECT_NE(message.find("Subject: Pelmora 5\r\n"), std::string::npos);
  // This marker picks the body part only: in the attachment's header the charset is followed by ";
  // name=" instead of a line end. The CR LF pairs expected here come from crlf_lines.
  EXPECT_EQ(part_content(message, "charset=UTF-8\r\n"),
            platform::cp1251_to_utf8("Пользователь :C=KZ;O=Org;CN=User\r\nДата :2026-12-16 12:00:00\r\n"
                                     "Ошибка: E: disk failed 5\r\nПодробности см. в протоколе."));
  const std::string attached = part_content(message, "filename=\"Pelmora 5.txt\"");
  // The attachment already holds the failing line because LogMessage hands over the record before
  // it raises the alert. Its line ends stay a bare LF, as the day log is encoded unchanged.
  EXPECT_NE(attached.find("12:00:00 E 2026-12-16 disk failed 5\n"), std::string::npos) << attached;
  // The mail program named in the registry is logged.
  EXPECT_NE(day_log().find("12:00:00 I 2026-12-16 " + script_ + "\n"), std::string::npos);
}

// Closes one condition at a time with the others open, so each is shown to stop the alert by
// itself.
TEST_F(LogMailTest, NoAlertWithoutRecipientSwitchOrNotify) {
  set_mail_client(script_);
  world_.settings.mail_recipient.clear();
  LogMessage(true, 'E', 256, "no recipient");
  world_.settings.mail_recipient = "admin@example.org";
  world_.settings.mail_switch = false;
  LogMessage(true, 'E', 256, "switched off");
  world_.settings.mail_switch = true;
  LogMessage(false, 'E', 256, "not asked");
  EXPECT_FALSE(mailed());
  // The registry was never read: its value never reached the log.
  EXPECT_EQ(day_log().find(script_), std::string::npos);
}

TEST_F(LogMailTest, NoMailProgramNoAlert) {
  LogMessage(true, 'E', 256, "nobody to mail");
  EXPECT_FALSE(mailed());
  // This value is present but fails the is_absolute check, whereas the message above stops at the
  // absent registry value.
  set_mail_client("sendmail");  // not an absolute path
  LogMessage(true, 'E', 256, "relative program");
  EXPECT_FALSE(mailed());
}

TEST_F(LogMailTest, AddressThatIsNotOnePlainAddressIsRefused) {
  set_mail_client(script_);
  // Written into the To header unchanged, this text would add a Bcc header of its own.
  world_.settings.mail_recipient = "a@b\r\nBcc: c@d";
  LogMessage(true, 'E', 256, "injected recipient");
  world_.settings.mail_recipient = "admin@example.org";
  // The recipient is valid again here, so the refusal must come from the account, which has two
  // '@' signs, a comma and a blank.
  world_.settings.mail_account = "me@example.org, you@example.org";
  LogMessage(true, 'E', 256, "two accounts");
  EXPECT_FALSE(mailed());
  const std::string log = day_log();
  EXPECT_NE(log.find(" E 2026-12-16 "), std::string::npos);
  EXPECT_NE(log.find("a@b  Bcc: c@d"), std::string::npos);  // one line, CR LF blanked
}

// Covers a missing or repeated '@', an empty side, blanks, line breaks, and separating or quoting
// characters; '.' and '+' in the local part are accepted.
TEST(PlainMailAddress, Table) {
  struct Case {
    const char* address;
    bool plain;
  };
  const Case cases[] = {
      {"a@b", true},         {"first.last+tag@example.org", true}, {"", false},  {"a", false},
      {"@b", false},         {"a@", false},                        {"a@b@c", false},
      {"a b@c", false},      {"a@b\r\nBcc: c@d", false},           {"a@b,c@d", false},
      {"<a@b>", false},      {"\"a\"@b", false},                   {"a@b;", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPlainMailAddress(c.address), c.plain) << c.address;
}

}  // namespace
