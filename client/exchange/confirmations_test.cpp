// Delivery confirmation rules that need no peer: the body, its parser, the
// package name, the receipt date and who may confirm a message.
#include <gtest/gtest.h>

#include <set>

#include "exchange/confirmations.h"
#include "foundation/dn_helpers.h"

namespace {

// Exactly 32 characters, the limit kConfirmationReferensMax, so this reference is accepted as it
// stands and one more character makes it too long. It contains neither "DELETE" nor "ERROR", so
// the receipt cases below depend only on the text added after it.
const std::string kRef = "0123456789ABCDEFGHJKMNPRSTUVWXYZ";

TEST(ConfirmationBody, AnnConfirmsBobsMessageByteExact) {
  // The number is the same moment as the date and time when these are read as UTC: 20805 days *
  // 86400 + 32707 seconds (09:05:07) = 1797584707. The function takes the three separately, so a
  // caller has to keep them in step.
  const std::string body = ConfirmationBody("C=RU;O=Org;CN=Ann", "2026.12.18", "09:05:07", kRef, 1797584707u);
  EXPECT_EQ(body,
            "Orbisk 2 : Pelmora5 confirmation\nFor : C=RU;O=Org;CN=Ann\nTime : 2026.12.18 09:05:07\n"
            "Ref : 0123456789ABCDEFGHJKMNPRSTUVWXYZ\nTimestamp : 1797584707");
  // The time stamp ends with the body itself, so the parser has to accept a last line that no line
  // feed closes.
  EXPECT_NE(body.back(), '\n');

  const auto parsed = ParseConfirmationText(body);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->party, "C=RU;O=Org;CN=Ann");
  EXPECT_EQ(parsed->referens, kRef);
  EXPECT_EQ(parsed->timestamp, 1797584707u);
  // The parser returns the party in the order it was written. Names are therefore compared through
  // OrderDN, which gives both orders the same form.
  EXPECT_EQ(OrderDN(parsed->party), OrderDN("CN=Ann;O=Org;C=RU"));
}

// Each party holds text that looks like a key, a key word or a closing ";". Keys count only at the
// start of a line, so "CN=Time Keeper" must neither cut the party short nor be taken for the Time
// line.
TEST(ConfirmationBody, PartsThatWouldMisleadASearchFromTheEnd) {
  struct Case {
    std::string party;     // as written after "For : "
    std::string expected;  // as parsed back
  } cases[] = {
      {"C=RU;O=Org;CN=Time Keeper", "C=RU;O=Org;CN=Time Keeper"},
      {"C=RU;O=Ref For;CN=Timestamp", "C=RU;O=Ref For;CN=Timestamp"},
      {"C=RU;O=Org;CN=Ann;", "C=RU;O=Org;CN=Ann"},    // one trailing ";" dropped
      {"C=RU;O=Org;CN=Ann;;", "C=RU;O=Org;CN=Ann;"},  // only one
  };
  for (const Case& c : cases) {
    const auto parsed = ParseConfirmationText(ConfirmationBody(c.party, "2026.01.01", "00:00:00", kRef, 7));
    ASSERT_TRUE(parsed) << c.party;
    EXPECT_EQ(parsed->party, c.expected);
    // Checked for each party as well, since a wrongly split For line could also spoil the fields
    // after it.
    EXPECT_EQ(parsed->referens, kRef);
    EXPECT_EQ(parsed->timestamp, 7u);
  }
}

// After the empty body, each case spoils one part and keeps the others valid, so a refusal can be
// traced to that part.
TEST(ConfirmationBody, RefusedBodies) {
  const std::string head = "Orbisk 2 : Pelmora5 confirmation\n";
  const std::string for_line = "For : C=RU;O=Org;CN=Ann\n";
  const std::string time_line = "Time : 2026.01.01 00:00:00\n";
  const std::string ref_line = "Ref : " + kRef + "\n";
  // Has no line feed, so it has to come last when a body is put together.
  const std::string stamp = "Timestamp : 12";
  // The numeric limits are missed by one: 4294967296 is 2^32, the reference has 33 characters and
  // the party 256. "For : ;" is not empty as written; it becomes so once the ";" is dropped, so
  // the check for an empty party must follow that step.
  const std::string cases[] = {
      "",
      head + time_line + ref_line + stamp,                                  // no For
      head + for_line + ref_line + stamp,                                   // no Time
      head + for_line + time_line + stamp,                                  // no Ref
      head + for_line + time_line + ref_line,                               // no Timestamp
      head + for_line + time_line + ref_line + "Timestamp : ",              // empty stamp
      head + for_line + time_line + ref_line + "Timestamp : 4294967296",    // over 32 bits
      head + for_line + time_line + ref_line + "Timestamp : -1",
      head + for_line + time_line + ref_line + "Timestamp : 12x",
      head + for_line + time_line + "Ref : " + kRef + "Z\n" + stamp,        // reference of 33
      head + for_line + time_line + "Ref : \n" + stamp,                     // empty reference
      head + "For : " + std::string(256, 'A') + "\n" + time_line + ref_line + stamp,  // party of 256
      head + "For : ;\n" + time_line + ref_line + stamp,                    // empty party
  };
  for (const std::string& body : cases) EXPECT_FALSE(ParseConfirmationText(body)) << body;
  // The limits themselves are allowed; CR LF lines are read as well.
  EXPECT_TRUE(ParseConfirmationText(head + "For : " + std::string(255, 'A') + "\n" + time_line + ref_line +
                                    "Timestamp : 4294967295"));
  // The carriage return must go before the values are used, or the party would be "CN=Ann\r" and
  // "3\r" would not be a decimal. The body also shows that the title line is not required and that
  // the Time value is not checked as a date.
  const auto crlf = ParseConfirmationText("For : CN=Ann\r\nTime : x\r\nRef : R\r\nTimestamp : 3\r\n");
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->party, "CN=Ann");
  EXPECT_EQ(crlf->referens, "R");
}

TEST(ConfirmationPackage, SmallestFreeName) {
  std::set<std::string> present;
  // Captures the set by reference, so each new assignment to it changes what the next call finds.
  const auto exists = [&](const std::string& p) { return present.count(p) > 0; };
  EXPECT_EQ(ConfirmationPackagePath("T\\", exists), "T\\temp.cms");
  present = {"T\\temp.cms"};
  EXPECT_EQ(ConfirmationPackagePath("T\\", exists), "T\\temp0.cms");
  present = {"T\\temp.cms", "T\\temp0.cms"};
  EXPECT_EQ(ConfirmationPackagePath("T\\", exists), "T\\temp1.cms");
  // A gap is filled: temp1.cms exists but temp0.cms does not, so the answer is 0 and not one past
  // the highest number.
  present = {"T\\temp.cms", "T\\temp1.cms"};
  EXPECT_EQ(ConfirmationPackagePath("T\\", exists), "T\\temp0.cms");
}

// The words are searched for in the whole content, and their order does not matter: with both
// present the result is 2 either way round.
TEST(ConfirmationReceipt, DeleteWinsOverError) {
  EXPECT_EQ(ReceiptConfirmationDate(kRef + ".cms\r\nOK"), 0);
  EXPECT_EQ(ReceiptConfirmationDate(kRef + ".cms\r\nERROR=5:2"), 1);
  EXPECT_EQ(ReceiptConfirmationDate(kRef + ".cms\r\nDELETE"), 2);
  EXPECT_EQ(ReceiptConfirmationDate(kRef + ".cms\r\nERROR DELETE"), 2);
  EXPECT_EQ(ReceiptConfirmationDate("DELETE ERROR"), 2);
}

// The own name and the recipient are written in opposite orders on purpose, so a plain string
// comparison would fail the allowed cases. Both conditions must hold: Bob is a recipient, yet he
// is refused when Carol or nobody is the sender. The last check repeats the accepted server case
// with an empty server name, which must then match no party.
TEST(ConfirmationParty, OnlyRecipientsOrTheServerConfirmOwnMessages) {
  const std::string own = "CN=Alice;O=Test Network;C=RU";
  const std::vector<std::string> rcpts{"C=RU;O=Test Network;CN=Bob"};
  const std::string server = "CN=store;O=Test Network;C=RU";
  struct Case {
    std::string party, send_from;
    bool allowed;
  } cases[] = {
      {"CN=Bob;O=Test Network;C=RU", own, true},                         // a recipient, other order
      {"C=RU;O=Test Network;CN=Bob", "C=RU;O=Test Network;CN=Alice", true},
      {server, own, true},                                               // the store server
      {"CN=Mallory;O=Test Network;C=RU", own, false},                    // a stranger
      {"CN=Bob;O=Test Network;C=RU", "CN=Carol;O=Test Network;C=RU", false},  // not sent by this user
      {"CN=Bob;O=Test Network;C=RU", "", false},
      {"", own, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConfirmationPartyAllowed(c.party, c.send_from, own, rcpts, server), c.allowed)
        << c.party << " / " << c.send_from;
  // Without a server name only recipients stand.
  EXPECT_FALSE(ConfirmationPartyAllowed(server, own, own, rcpts, ""));
}

}  // namespace
