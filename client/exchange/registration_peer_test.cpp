// Registration of packages built by the real library with the test PKI:
// alice sends, bob's engine registers them into his message database.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "archive/testing/archive_fixtures.h"
#include "exchange/registration.h"
#include "exchange/testing/package_surgery.h"
#include "exchange/testing/registration_world.h"
#include "foundation/dn_helpers.h"
#include "foundation/message_path.h"

namespace {

using namespace registration_testing;

// The subject of the received messages: Cyrillic with apostrophes.
const std::string kSubject = "Отчёт 'за' квартал";

// Test fixture in which w builds packages as alice and registers them through bob's engine. The
// helpers read the outcome from the engine's log, from the pane, and from the disk. GoogleTest
// makes a new fixture object for each test, so a test may change w's state, filters or database
// without restoring them. The Cyrillic literals in the tests are compared with log lines directly
// and pass through Cp1251ToUtf8 where a UTF-8 column is expected, so the program's own strings are
// Windows-1251.
class Registration : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but GoogleTest still calls TearDown, so the log of a
  // world that only half started is printed as well.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(w.Start(&error)) << error;
  }
  // Prints the log and the pane only after a failure, converted to UTF-8 for the console.
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& l : w.db.lines()) std::cerr << Cp1251ToUtf8(l) << "\n";
      for (const auto& l : w.ui.PaneTexts()) std::cerr << "pane: " << Cp1251ToUtf8(l) << "\n";
    }
  }

  // The whole line must be equal, not just contain the text, so a test has to spell out the
  // complete message with its paths. The local variable keeps begin and end on one container.
  bool Logged(const std::string& text) const {
    const auto lines = w.db.lines();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }
  bool Paned(const std::string& text) const {
    const auto pane = w.ui.PaneTexts();
    return std::find(pane.begin(), pane.end(), text) != pane.end();
  }
  // The names of the regular files in a program folder.
  static std::set<std::string> FilesIn(const std::string& dir) {
    // The iterator is opened with an error code, so a folder that does not exist gives an empty
    // set instead of an exception. Subfolders are skipped.
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(RegistrationWorld::Disk(dir), ec))
      if (e.is_regular_file()) out.insert(platform::program_name(e.path().filename()));
    return out;
  }
  static std::string Bytes(const std::string& program_path) {
    return testing_support::read_file(RegistrationWorld::Disk(program_path));
  }
  // Every path below a disk folder.
  static std::set<std::string> Tree(const fs::path& root) {
    // Unlike FilesIn, this goes down through subfolders and lists directories too, so an empty
    // result means that not even an empty folder was created.
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) out.insert(fs::relative(e.path(), root).string());
    return out;
  }

  RegistrationWorld w;
};

TEST_F(Registration, ReceivedPackageGetsItsRowsStoredCopyAndAttachments) {
  const std::string cyrillic_member = "Сводка.txt";
  const std::string pkg = w.Build("letter.cms", kEnveloped | kSigned, kSubject,
                                  {{"a.txt", "first"}, {cyrillic_member, "second"}});
  ASSERT_FALSE(pkg.empty());
  // The arguments after the package are the folder (1), the own-message flag (0, so received), the
  // source files (none), the switch that turns extraction off, and the send time, which comes back
  // unchanged as datesend.
  auto r = w.Save(pkg, 1, 0, nullptr, false, 1700000000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errorFlag, 0);
  EXPECT_TRUE(IsPathReferens(r->referens)) << r->referens;
  EXPECT_EQ(r->fileName, r->referens + ".cms");
  EXPECT_EQ(OrderDN(r->sender), OrderDN(kAliceDn));
  EXPECT_EQ(r->subject, kSubject);
  EXPECT_GT(r->datecreate, 0);
  EXPECT_EQ(r->prior, 3u);
  EXPECT_EQ(r->read, 0u);
  EXPECT_EQ(r->daterecv, 1797422400);
  EXPECT_EQ(r->datesend, 1700000000);
  EXPECT_EQ(r->size, static_cast<double>(Bytes(pkg).size()));
  EXPECT_EQ(r->packageName, "letter.cms");
  // The package is signed, yet this stays 0: the field tells of a detached signature member named
  // kSignatureMember, which this package does not carry. The filter test below has one and expects
  // 1.
  EXPECT_EQ(r->hasSignature, 0);
  EXPECT_EQ(r->dsk, 0);
  const std::string inbox = w.Folder(1).name;
  // The day in the path comes from the package's creation time, not from the time it was received
  // or sent.
  EXPECT_EQ(r->messageDir,
            w.Work() + "data\\files\\" + inbox + "\\" + MessageDay(r->datecreate) + "\\" + r->referens + "\\");

  // The message row: subject and sender in UTF-8, the canonical sender.
  const auto rows = w.Query(
      "select id, parentid, referens, send_from, size, daterecv, datesend, datecreate, comment, read, af, prior, "
      "dsk, dsk_name, filename from msgs_tbl",
      15);
  ASSERT_EQ(rows.size(), 1u);
  // The row keeps the name the package arrived under, "letter.cms", while the record's fileName is
  // the stored name made from the reference.
  EXPECT_EQ(rows[0], (std::vector<std::string>{
                         std::to_string(r->id), std::to_string(w.Folder(1).id), r->referens,
                         Cp1251ToUtf8(OrderDN(kAliceDn)), std::to_string(Bytes(pkg).size()), "1797422400",
                         "1700000000", std::to_string(r->datecreate), Cp1251ToUtf8(kSubject), "0", "0", "3", "0", "",
                         "letter.cms"}));
  // Recipients and member names as 8-bit text.
  const auto rcp = w.Query("select parentid, rcpname from rcp_tbl");
  ASSERT_FALSE(rcp.empty());
  // Must be fatal, since the loop below indexes r->recipients by the row number.
  ASSERT_EQ(rcp.size(), r->recipients.size());
  for (size_t i = 0; i < rcp.size(); ++i) EXPECT_EQ(rcp[i], (std::vector<std::string>{std::to_string(r->id), r->recipients[i]}));
  // The envelope also lists alice for her own copy: she is no recipient.
  ASSERT_EQ(r->recipients.size(), 1u);
  EXPECT_EQ(OrderDN(r->recipients[0]), OrderDN(kBobDn));
  EXPECT_EQ(w.Query("select fname, fsize from files_tbl order by id"),
            (std::vector<std::vector<std::string>>{{"a.txt", "5"}, {cyrillic_member, "6"}}));
  const auto signs = w.Query("select sgnname, sgndate, sgnzdate, hash, sign, verify from sign_tbl", 6);
  ASSERT_EQ(signs.size(), 1u);
  EXPECT_EQ(OrderDN(signs[0][0]), OrderDN(kAliceDn));
  EXPECT_EQ(signs[0][5], "1");
  EXPECT_FALSE(signs[0][2].empty());

  // The stored copy and the attachments; the temporary folder is left empty.
  EXPECT_EQ(FilesIn(r->messageDir), (std::set<std::string>{r->referens + ".cms", "a.txt", cyrillic_member}));
  EXPECT_EQ(Bytes(r->messageDir + r->referens + ".cms"), Bytes(pkg));
  EXPECT_EQ(Bytes(r->messageDir + cyrillic_member), "second");
  EXPECT_TRUE(FilesIn(w.Work() + "data\\files\\temp\\").empty());
  EXPECT_TRUE(Logged("Сохранение сообщения"));
  EXPECT_TRUE(Logged("Сообщение сохранено : " + r->messageDir + r->referens + ".cms"));
  EXPECT_TRUE(Logged("Вложение сохранено : " + r->messageDir + "a.txt"));
  EXPECT_TRUE(Logged("[DEBUG] SaveFileToDB, (------start------)"));
  // The engine's archive object is shared by all registrations, and a test may open a package with
  // it directly, so a registration must leave it closed.
  EXPECT_EQ(w.engine.Arch->Handle, nullptr);
}

TEST_F(Registration, PackageCreatedAtTimeZeroIsStoredUnderZeroDay) {
  const std::string pkg = w.Build("zero.cms", kEnveloped | kSigned, "t", {{"a.txt", "x"}});
  // The creation time is overwritten in the finished package. A zero time must not be formatted as
  // a date, which would give 19700101; the day folder is "00000000" instead.
  ASSERT_TRUE(PatchMainHeader(pkg, [](quenby::ContainerMainHeader& h) { h.created = 0; }));
  auto r = w.Save(pkg);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->datecreate, 0);
  EXPECT_NE(r->messageDir.find("\\00000000\\" + r->referens + "\\"), std::string::npos) << r->messageDir;
  EXPECT_EQ(Bytes(r->messageDir + r->referens + ".cms"), Bytes(pkg));
  EXPECT_EQ(w.Query("select datecreate from msgs_tbl", 1), (std::vector<std::vector<std::string>>{{"0"}}));
}

TEST_F(Registration, PackageFoundInItsOwnPlaceStaysWhole) {
  const std::string pkg = w.Build("p.cms", kEnveloped | kSigned, "t", {{"a.txt", "x"}});
  auto first = w.Save(pkg);
  ASSERT_TRUE(first);
  // The reconciliation registers a stored package whose row went missing.
  w.Query("delete from msgs_tbl", 0);
  // Source and target of the next registration are the same file, so copying it as usual could
  // truncate or delete the only copy. Only the message row was deleted. With no other row owning
  // "<referens>.cms", the package keeps that name and gets no id suffix.
  const std::string stored = first->messageDir + first->referens + ".cms";
  auto again = w.Save(stored);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->errorFlag, 0);
  EXPECT_EQ(again->messageDir, first->messageDir);
  EXPECT_EQ(Bytes(stored), Bytes(pkg));
  EXPECT_EQ(FilesIn(first->messageDir), (std::set<std::string>{first->referens + ".cms", "a.txt"}));
}

TEST_F(Registration, UnopenablePackageLeavesAStubInErrors) {
  // The reference of an unreadable package is taken from its file name. The digits and letters
  // before "-broken" are 36 characters, and the first 32 of them, up to "V", become the reference.
  const std::string name = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-broken.cms";
  testing_support::write_file(w.dir_.path() / name, "not a package at all");
  const std::string pkg = platform::program_name(w.dir_.path()) + "\\" + name;
  auto r = w.Save(pkg);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errorFlag, 1);
  EXPECT_EQ(r->referens, name.substr(0, 32));
  EXPECT_EQ(w.Query("select id, parentid, referens, comment from msgs_tbl", 4),
            (std::vector<std::vector<std::string>>{{std::to_string(r->id), "10", name.substr(0, 32), ""}}));
  // The three selects are joined, so one empty result shows that none of the child tables got a
  // row for the stub.
  EXPECT_TRUE(w.Query("select parentid from rcp_tbl union all select parentid from sign_tbl union all "
                      "select parentid from files_tbl",
                      1)
                  .empty());
  EXPECT_TRUE(Tree(w.FilesDisk()).empty());
  EXPECT_TRUE(r->messageDir.empty());
}

TEST_F(Registration, SenderMustHaveAValidSignatureWhenCheckSgnIsOn) {
  struct Case {
    const char* what;
    int32_t flags;
    bool co_sign_then_drop_sender;  // bob co-signs, alice's signature goes
    bool damage;                    // the last signature byte flipped
    bool check_sgn;
    bool failed;
  };
  // An unsigned package fails even with CheckSGN off. A valid signature by someone else fails only
  // with CheckSGN on. A damaged signature under the sender's own name does not count as the
  // sender's signature.
  const Case cases[] = {
      {"signed by the sender", kEnveloped | kSigned, false, false, true, false},
      {"unsigned", kEnveloped, false, false, false, true},
      {"signed only by another, CheckSGN on", kEnveloped | kSigned, true, false, true, true},
      {"signed only by another, CheckSGN off", kEnveloped | kSigned, true, false, false, false},
      {"damaged signature under the sender's name", kEnveloped | kSigned, false, true, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case text is also the attachment's content. Identical attachments give one reference, so
    // without different bytes the cases would share a directory and influence each other.
    const std::string pkg = w.Build("s" + std::to_string(n++) + ".cms", c.flags, "t", {{"a.txt", std::string(c.what)}});
    ASSERT_FALSE(pkg.empty());
    if (c.co_sign_then_drop_sender) {
      // This is the same archive object that Save uses later, so it has to be closed again. It
      // must also be closed before EditSignature rewrites the file. Alice signed when the package
      // was built and bob signs second, so dropping the first signer leaves bob's signature alone.
      TCArch& bob = *w.engine.Arch;
      uint32_t flags = 0;
      ASSERT_EQ(bob.Open(pkg, flags), 0);
      ASSERT_EQ(bob.InitCrypt("bob", kBobDn), 0);
      ASSERT_EQ(bob.CArchAddSign(bob.Handle), 0);
      bob.Close();
      ASSERT_TRUE(EditSignature(pkg, DropFirstSigner));
    }
    if (c.damage) {
      ASSERT_TRUE(EditSignature(pkg, [](std::string b) {
        // Flipping a single bit keeps the length and leaves the signer's name readable: the row
        // checked below still names alice, but with verify 0.
        b[b.size() - 3] = static_cast<char>(b[b.size() - 3] ^ 0x01);
        return b;
      }));
    }
    // The setting is global, so each case sets it anew. The pane and the log are cleared so that
    // the checks below see only the lines of this case.
    PReg->CheckSGN = c.check_sgn;
    w.ui.pane.clear();
    w.db.clear();
    auto r = w.Save(pkg);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->errorFlag, c.failed ? 1 : 0);
    const auto signs = w.Query("select sgnname, sign, verify from sign_tbl where parentid=" + std::to_string(r->id), 3);
    ASSERT_EQ(signs.size(), 1u);
    if (c.flags == kEnveloped) {
      // The short form: the sender as the envelope gives it and the reason.
      EXPECT_EQ(OrderDN(signs[0][0]), OrderDN(kAliceDn));
      EXPECT_TRUE(signs[0][1].starts_with("[3][")) << signs[0][1];
      EXPECT_EQ(signs[0][2], "0");
      EXPECT_TRUE(Paned("Ошибка проверки подписи!"));
    } else {
      EXPECT_EQ(OrderDN(signs[0][0]), OrderDN(c.co_sign_then_drop_sender ? kBobDn : kAliceDn));
      EXPECT_EQ(signs[0][2], c.damage ? "0" : "1");
    }
    // The message about the missing sender signature belongs to the CheckSGN test alone. The
    // unsigned case fails with CheckSGN off, so false && true gives no such message; the damaged
    // case gives true && true and expects it.
    const bool missing = c.check_sgn && c.failed;
    EXPECT_EQ(Paned("Ошибка. Отсутствует подпись от имени отправителя!"), missing);
    EXPECT_EQ(Logged("Отсутствует подпись от имени отправителя!"), missing);
  }
}

// Filter lists as the filter form keeps them.
Tfiltr_item Item(const std::string& dir, const std::string& file_mask, const std::string& subject_mask,
                 int combination) {
  // The directory is stored as given, with or without a trailing backslash; the filter test uses
  // both forms.
  Tfiltr_item i;
  i.name = file_mask + "|" + subject_mask;
  i.directory = dir;
  i.fileMask = file_mask;
  i.subjectMask = subject_mask;
  i.combination = combination;
  return i;
}

TEST_F(Registration, IncomingFiltersCopyMembersOfMatchingSenders) {
  const fs::path out = w.dir_.path() / "filtered";
  for (const char* d : {"a", "b", "never"}) fs::create_directories(out / d);
  const std::string a = platform::program_name(out / "a") + "\\";
  const std::string b = platform::program_name(out / "b") + "\\";
  const std::string never = platform::program_name(out / "never") + "\\";
  const std::string missing = platform::program_name(out / "missing");
  // The sender in another order, lower case, with the trailing ";".
  const std::string alice_as_typed = "cn=" + std::string(kAliceDn).substr(std::string(kAliceDn).find("CN=") + 3) +
                                     ";o=Test Network;c=RU;";
  TfiltrList filters(4);
  filters[0].name = "alice";
  filters[0].enabled = 1;
  // Bob stands first and does not match, so the test also shows that the whole sender list is
  // searched.
  filters[0].senders = {kBobDn, alice_as_typed};
  filters[0].filters = {
      Item(never, "*.txt", "", 0),         // flag 0 with one empty mask: never
      Item(a, "*.txt", "", 1),             // report.txt
      Item(a, "REPORT*", "", 1),           // report.txt again: report(REF).txt
      Item(a, "*.*", "", 1),               // and again: replaces report(REF).txt, data.csv
      Item(b, "", "*КВАРТАЛ*", 1),         // the subject alone
      Item(never, "*.csv", "*год*", 0),    // both needed, the subject misses
  };
  // The next two filters have a mask that hits every file and point to the folder that must stay
  // empty. This one is held back only by being disabled, the following one only by its sender
  // list.
  filters[1].name = "off";
  filters[1].enabled = 0;
  filters[1].senders = {kAliceDn};
  filters[1].filters = {Item(never, "*", "", 1)};
  filters[2].name = "bob only";
  filters[2].enabled = 1;
  filters[2].senders = {kBobDn};
  filters[2].filters = {Item(never, "*", "", 1)};
  filters[3].name = "lost";
  filters[3].enabled = 1;
  filters[3].senders = {kAliceDn};
  filters[3].filters = {Item(missing, "*.csv", "", 1)};
  // The engine gets a pointer to the local list, so the list must outlive every Save in this test.
  // The later messages run against the same filters.
  w.engine.Filters = &filters;

  const std::string pkg = w.Build("f.cms", kEnveloped | kSigned, kSubject,
                                  {{"report.txt", "R"}, {"data.csv", "D"}, {std::string(kSignatureMember), "S"}});
  auto r = w.Save(pkg);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errorFlag, 0);
  // The message is a received one and would normally be unread, as in the first test. A filter
  // that applies to its sender marks it read, in the record and in the row.
  EXPECT_EQ(r->read, 1u);
  EXPECT_EQ(w.Query("select read from msgs_tbl", 1), (std::vector<std::vector<std::string>>{{"1"}}));
  const std::string renamed = "report(" + r->referens + ").txt";
  EXPECT_EQ(FilesIn(a), (std::set<std::string>{"report.txt", renamed, "data.csv"}));
  // The item has only a subject mask, so it fires for each member. The mask is in capitals and the
  // subject in small letters, so case does not matter.
  EXPECT_EQ(FilesIn(b), (std::set<std::string>{"report.txt", "data.csv"}));
  EXPECT_TRUE(FilesIn(never).empty());
  EXPECT_EQ(Bytes(a + renamed), "R");
  EXPECT_TRUE(Logged("Вложение сохранено по фильтру [alice] : " + a + renamed));
  EXPECT_TRUE(Logged("Отправитель задействован в фильтре"));
  // The detached signature is listed and stored but never filtered.
  EXPECT_EQ(r->hasSignature, 1);
  EXPECT_EQ(Bytes(r->messageDir + std::string(kSignatureMember)), "S");
  EXPECT_EQ(w.Query("select fname from files_tbl order by id", 1),
            (std::vector<std::vector<std::string>>{{"report.txt"}, {"data.csv"}, {std::string(kSignatureMember)}}));
  // The missing folder is shown and logged; the message stays unfailed.
  EXPECT_TRUE(Paned("Неверный путь сохранения в фильтре [lost][" + missing + "]!"));
  EXPECT_TRUE(Logged("Неверный путь сохранения в фильтре [lost][" + missing + "]"));
  EXPECT_TRUE(Logged("Вложение [data.csv] не сохранено по фильтру [lost] в каталоге [" + missing + "]"));
  EXPECT_TRUE(w.ui.errLabel1.starts_with("Ошибка фильтрации (")) << w.ui.errLabel1;
  EXPECT_EQ(w.ui.errLabel1Hint, "Неверный путь сохранения в фильтре [lost][" + missing + "]!");
  EXPECT_FALSE(fs::exists(RegistrationWorld::Disk(missing)));

  // Never filtered: a stored confirmation, type flag 0x20, an own message.
  for (fs::path d : {out / "a", out / "b"}) fs::remove_all(d), fs::create_directories(d);
  // The target folders were recreated empty because a missing folder would itself prevent copies.
  // The "*.txt" mask would hit report.txt in all three packages, so only the kind of message can
  // keep the folders empty.
  const std::string confirmation = w.Build("c.cms", kEnveloped | kSigned, "#confirmation#", {{"report.txt", "C"}});
  const std::string flagged = w.Build("g.cms", kEnveloped | kSigned, kSubject, {{"report.txt", "G"}});
  ASSERT_TRUE(PatchMainHeader(flagged, [](quenby::ContainerMainHeader& h) { h.flags |= 0x20; }));
  auto c = w.Save(confirmation);
  auto g = w.Save(flagged);
  ASSERT_TRUE(c && g);
  EXPECT_EQ(g->confirmationFlag, 1);
  EXPECT_EQ(g->typeFlags & 0x20, 0x20);
  const std::vector<std::string> sources = {platform::program_name(w.dir_.path() / "plain-f.cms") + "\\report.txt"};
  const std::string own = w.Build("own.cms", kEnveloped | kSigned, kSubject, {{"report.txt", "R"}});
  auto o = w.Save(own, 2, 1, &sources);
  ASSERT_TRUE(o);
  EXPECT_TRUE(FilesIn(a).empty());
  EXPECT_TRUE(FilesIn(b).empty());
}

TEST_F(Registration, NoExtractionStoresOnlyThePackage) {
  const std::string pkg = w.Build("n.cms", kEnveloped | kSigned, "t", {{"a.txt", "x"}});
  // Skipping the attachments is no failure: errorFlag stays 0, although files_tbl gets no row for
  // a.txt.
  auto r = w.Save(pkg, 2, 1, nullptr, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errorFlag, 0);
  EXPECT_EQ(FilesIn(r->messageDir), (std::set<std::string>{r->referens + ".cms"}));
  EXPECT_TRUE(w.Query("select fname from files_tbl", 1).empty());
}

TEST_F(Registration, OwnMessageIsReadWithoutReceiveTimeAndKeepsItsSources) {
  const std::string board = "Объявления";
  const std::string pkg = w.Build("own.cms", kEnveloped | kSigned, kSubject, {{"a.txt", "one"}, {"b.txt", "two"}});
  // Build leaves the plain members in a folder named "plain-" plus the package name; these files
  // play the sender's originals.
  const std::string plain = platform::program_name(w.dir_.path() / "plain-own.cms") + "\\";
  const std::vector<std::string> sources = {plain + "a.txt", plain + "b.txt"};
  auto r = w.Save(pkg, 2, 1, &sources, false, 0, &board);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errorFlag, 0);
  EXPECT_EQ(r->daterecv, 0);
  EXPECT_EQ(r->read, 1u);
  EXPECT_EQ(r->dsk, 1);
  EXPECT_EQ(r->boardName, board);
  EXPECT_EQ(w.Query("select daterecv, read, dsk, dsk_name, parentid from msgs_tbl", 5),
            (std::vector<std::vector<std::string>>{{"0", "1", "1", board, std::to_string(w.Folder(2).id)}}));
  EXPECT_TRUE(Logged("Сохранение сообщения для доски : [" + board + "]"));
  // The originals must still be there after the registration: they are copied into the message's
  // directory, not moved.
  EXPECT_EQ(Bytes(sources[0]), "one");
  EXPECT_EQ(Bytes(sources[1]), "two");
  EXPECT_EQ(Bytes(r->messageDir + "b.txt"), "two");
}

TEST_F(Registration, MessagesWithTheSameAttachmentsShareTheirFolderNotTheirPackages) {
  const std::string first = w.Build("one.cms", kSigned, "first", {{"a.txt", "same"}, {"b.txt", "bytes"}});
  const std::string second = w.Build("two.cms", kSigned, "second", {{"a.txt", "same"}, {"b.txt", "bytes"}});
  ASSERT_FALSE(first.empty() || second.empty());
  ASSERT_NE(Bytes(first), Bytes(second));
  auto r1 = w.Save(first);
  ASSERT_TRUE(r1);
  // The bytes would be equal even after a rewrite, so only the write time can show that the second
  // registration left the shared file alone.
  const auto a_before = fs::last_write_time(RegistrationWorld::Disk(r1->messageDir + "a.txt"));
  auto r2 = w.Save(second);
  ASSERT_TRUE(r2);
  // Without an envelope the sender cannot be read (both are marked failed),
  // but both are stored.
  ASSERT_EQ(r1->referens, r2->referens);
  ASSERT_EQ(r1->messageDir, r2->messageDir);
  // The first row keeps the plain package name and the second gets its id in the name, while a.txt
  // and b.txt exist once for both.
  EXPECT_EQ(FilesIn(r1->messageDir), (std::set<std::string>{r1->referens + ".cms", OwnPackageName(r2->referens, r2->id),
                                                           "a.txt", "b.txt"}));
  // Each row finds its own package.
  EXPECT_EQ(MessagePackageName(r1->messageDir, r1->referens, r1->id), r1->referens + ".cms");
  EXPECT_EQ(Bytes(r1->messageDir + MessagePackageName(r1->messageDir, r1->referens, r1->id)), Bytes(first));
  EXPECT_EQ(Bytes(r2->messageDir + MessagePackageName(r2->messageDir, r2->referens, r2->id)), Bytes(second));
  EXPECT_EQ(fs::last_write_time(RegistrationWorld::Disk(r1->messageDir + "a.txt")), a_before);
  // Shared files do not mean shared rows: the second message has its own two entries in files_tbl.
  EXPECT_EQ(w.Query("select parentid, fname from files_tbl where parentid=" + std::to_string(r2->id), 2).size(), 2u);

  // A third one whose same-named member has other bytes cannot share it.
  testing_support::write_file(RegistrationWorld::Disk(r1->messageDir + "b.txt"), "changed");
  // The package still holds "bytes" for b.txt while the disk now has "changed". The registration
  // must fail rather than overwrite a file that belongs to the earlier messages.
  auto r3 = w.Save(first);
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->errorFlag, 1);
  EXPECT_EQ(Bytes(r1->messageDir + "b.txt"), "changed");
  EXPECT_EQ(Bytes(r1->messageDir + r1->referens + ".cms"), Bytes(first));
  EXPECT_EQ(w.Query("select parentid from msgs_tbl where id=" + std::to_string(r3->id), 1),
            (std::vector<std::vector<std::string>>{{"10"}}));
}

TEST_F(Registration, CraftedMemberNamesAndBadReferencesStayInsideTheStore) {
  namespace at = quenby::archive_testing;
  const fs::path crafted = w.dir_.path() / "crafted.cms";
  at::ArchiveSpec spec;
  spec.comment = "crafted";
  // The first four names are not a single path component: two climb up, one names a subfolder and
  // one carries a drive. Only "ok.txt" may be extracted, and one bad name does not stop the good
  // one from being stored.
  for (const char* name : {"..\\x", "../x", "a/b", "C:x", "ok.txt"}) spec.members.push_back({name, "payload"});
  ASSERT_EQ(at::write_archive(crafted, spec), 0);
  auto r = w.Save(platform::program_name(crafted));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errorFlag, 1);
  EXPECT_EQ(w.Query("select parentid from msgs_tbl where id=" + std::to_string(r->id), 1),
            (std::vector<std::vector<std::string>>{{"10"}}));
  EXPECT_EQ(w.Query("select fname from files_tbl", 1), (std::vector<std::vector<std::string>>{{"ok.txt"}}));
  EXPECT_TRUE(Paned("Ошибка, невозможно извлечь вложение!"));
  // Nothing but the store's own folders and the stored copies.
  for (const std::string& p : Tree(w.WorkDisk()))
    EXPECT_TRUE(p.starts_with("data")) << p;
  // Looking for the letter alone is enough, since both a stray "x" and a stray "ok.txt" contain
  // it.
  for (const std::string& p : Tree(w.dir_.path() / "out")) EXPECT_EQ(p.find('x'), std::string::npos) << p;
  // "../x" would land here if it were joined to the temp folder, and in "data" if it were joined
  // one level higher.
  EXPECT_FALSE(fs::exists(w.FilesDisk() / "x"));
  EXPECT_FALSE(fs::exists(w.WorkDisk() / "data" / "x"));
  EXPECT_EQ(FilesIn(r->messageDir), (std::set<std::string>{r->referens + ".cms", "ok.txt"}));

  // A reference that cannot be read: failed, no stored copy, no members.
  const std::string bad = w.Build("bad.cms", kEnveloped | kSigned, "t", {{"a.txt", "x"}});
  std::string f = testing_support::read_file(RegistrationWorld::Disk(bad));
  const auto index = at::index_of(f);
  ASSERT_FALSE(index.members.empty());
  // XOR with 0xFF changes every bit, so the first byte of the member's header is certain to be
  // wrong whatever it was.
  f[index.members[0].header_offset] = static_cast<char>(f[index.members[0].header_offset] ^ 0xFF);
  testing_support::write_file(RegistrationWorld::Disk(bad), f);
  // Taken after the crafted package was stored, so the comparison shows that the unreadable one
  // added nothing, not even a folder.
  const auto before = Tree(w.FilesDisk());
  auto b = w.Save(bad);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->errorFlag, 1);
  EXPECT_TRUE(b->messageDir.empty());
  EXPECT_EQ(Tree(w.FilesDisk()), before);
}

TEST_F(Registration, MembersOfOneNameAreAllKeptUnderNamesOfTheirOwn) {
  namespace at = quenby::archive_testing;
  const fs::path twins = w.dir_.path() / "twins.cms";
  at::ArchiveSpec spec;
  spec.comment = "twins";
  // Names are compared without regard to case. For "A.TXT" the plain name is taken and "A (2).TXT"
  // collides with "a (2).txt", so the number goes to 3 while its own capitals stay. "b" has no
  // extension, so the number simply goes at the end.
  spec.members = {{"a.txt", "first"}, {"a.txt", "second"}, {"A.TXT", "third"}, {"b", "b one"}, {"b", "b two"}};
  ASSERT_EQ(at::write_archive(twins, spec), 0);
  auto r = w.Save(platform::program_name(twins));
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->messageDir.empty());
  // files_tbl names the files on disk one to one, each with its own bytes.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a.txt", "first"}, {"a (2).txt", "second"}, {"A (3).TXT", "third"}, {"b", "b one"}, {"b (2)", "b two"}};
  std::vector<std::vector<std::string>> names;
  std::set<std::string> files{r->referens + ".cms"};
  for (const auto& [name, bytes] : expected) {
    names.push_back({name});
    files.insert(name);
    EXPECT_EQ(Bytes(r->messageDir + name), bytes) << name;
  }
  EXPECT_EQ(w.Query("select fname from files_tbl order by id", 1), names);
  EXPECT_EQ(FilesIn(r->messageDir), files);
  EXPECT_TRUE(Logged("Вложение [a.txt] сохранено под именем [a (2).txt]: имя уже занято в сообщении"));
  EXPECT_TRUE(Logged("Вложение [b] сохранено под именем [b (2)]: имя уже занято в сообщении"));
  // fs::is_empty throws for a missing path, so this also requires that the temp folder exists.
  EXPECT_TRUE(fs::is_empty(w.FilesDisk() / "temp"));
}

TEST_F(Registration, WaitsForReadyAndGivesNothingWithoutTheDatabase) {
  const std::string pkg = w.Build("w.cms", kEnveloped | kSigned, "t", {{"a.txt", "x"}});
  w.state.Ready = false;
  int pumps = 0;
  // The waiting registration pumps the interface, and the third pump sets Ready. Without this hook
  // the wait would last up to kRegistrationReadyWaitMs, 30 * 60 * 1000 = 1,800,000 ms. The exact
  // count of 3 shows that the wait ends as soon as Ready is set.
  w.ui.on_pump = [&] {
    if (++pumps == 3) w.state.Ready = true;
  };
  auto r = w.Save(pkg);
  ASSERT_TRUE(r);
  EXPECT_EQ(pumps, 3);
  // A database that cannot be opened: nothing registered.
  fs::remove(w.db.db_path(kMainDb));
  // A directory under the database's name can neither be opened as a file nor be replaced by a
  // newly created one, so opening is bound to fail. Save then returns nullptr, not a record with
  // errorFlag set.
  fs::create_directories(w.db.db_path(kMainDb));
  EXPECT_EQ(w.Save(pkg), nullptr);
  EXPECT_TRUE(w.ui.errLabel1.starts_with("Ошибка открытия БД (")) << w.ui.errLabel1;
  EXPECT_TRUE(Logged("Ошибка открытия БД : [w.cms]"));
}

}  // namespace
