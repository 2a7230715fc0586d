// The readers of the centre's service replies on texts and small folders:
// the delivery-status text, the update list, the registry template, the
// address-book text and merge, and the replacement of a program file.
#include "exchange/service_replies.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/testing/db_testing.h"
#include "foundation/testing/unprivileged.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;

// Ends each entry with a line feed, the last one too, so the reader sees only complete lines. An
// empty entry becomes a blank line.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Exactly 32 characters, the longest reference that TStatusText holds, so a reference cut short or
// running on would show in the comparisons.
const std::string kRef = "0123456789ABCDEF0123456789ABCDEF";
const std::string kRefLine = "Статус сообщения " + kRef;

// Each row gives the text's lines and the state expected from them. Lines can add nothing: the
// recipient count in the first row leaves four recipient lines and four characters, "++DE". In the
// row on the first phrase, the line holding both the delivered and the error phrase counts as E,
// so the order in which phrases are tried decides, not their place in the line. In the last row
// the reference line comes last, and the lines before it are counted all the same.
TEST(StatusText, PhrasesCountInTheirGroupsAndOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string state;
  } cases[] = {
      {"two delivered, one deleted, one error",
       {kRefLine, "Количество получателей  4", "A: успешно получено", "B: Сообщение удалено", "C: доставлено с ошибкой",
        "D: успешно получено"},
       "++DE"},
      {"the walk ends at the search's end", {kRefLine, "Поиск завершен", "A: успешно получено"}, ""},
      {"the undetermined ones and the two kinds of not delivered",
       {kRefLine, "Проверьте входные данные", "Сообщение не доставлено, получатель занят", "Нет информации",
        "Сообщение не доставлено.", "прочее", ""},
       "E???"},
      {"the first phrase of a line decides",
       {kRefLine, "Сообщение удалено, успешно получено", "успешно получено с ошибкой", "Количество получателей с ошибкой"},
       "DE"},
      {"groups come in order whatever the line order",
       {"Нет информации", "с ошибкой", "Сообщение удалено", "успешно получено", kRefLine}, "+DE?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TStatusText got = ReadStatusText(Lines(c.lines));
    EXPECT_TRUE(got.hasReference);
    EXPECT_EQ(got.referens, kRef);
    EXPECT_EQ(got.state, c.state);
  }
}

TEST(StatusText, ReferenceLineAndLineEnds) {
  // CR LF line ends; the reference is the 32 characters after one more.
  TStatusText got = ReadStatusText(kRefLine + "XYZ\r\nA успешно получено\r\n");
  // The "XYZ" behind the reference is cut off by the limit of 32 characters, and the carriage
  // return does not get into the result either.
  EXPECT_EQ(got.referens, kRef);
  EXPECT_EQ(got.state, "+");
  // No reference line; a reference line with nothing after it.
  EXPECT_FALSE(ReadStatusText("успешно получено\n").hasReference);
  // The phrase alone does not make a reference line: hasReference stays false unless something
  // follows it.
  EXPECT_FALSE(ReadStatusText("Статус сообщения\nуспешно получено\n").hasReference);
  EXPECT_FALSE(ReadStatusText("").hasReference);
  // The search ended before the reference line came.
  EXPECT_FALSE(ReadStatusText("Поиск завершен\n" + kRefLine + "\n").hasReference);
}

// 250 delivered, 10 failed and one undetermined line make 261 characters. The cut at 255 falls
// after the groups are put in order, so it keeps all 250 "+", five "E" and no "?".
TEST(StatusText, MoreThan255CountedLinesAreCut) {
  std::vector<std::string> lines{kRefLine};
  for (int i = 0; i < 250; ++i) lines.push_back("успешно получено");
  for (int i = 0; i < 10; ++i) lines.push_back("с ошибкой");
  lines.push_back("Нет информации");
  const TStatusText got = ReadStatusText(Lines(lines));
  EXPECT_EQ(got.state, std::string(250, '+') + std::string(5, 'E'));
  // Keeps just the reference line, then checks that a single group of 300 is cut at 255 as well.
  lines.resize(1);
  for (int i = 0; i < 300; ++i) lines.push_back("Сообщение удалено");
  EXPECT_EQ(ReadStatusText(Lines(lines)).state, std::string(255, 'D'));
}

// Reading backwards, a record ends at a "]", its version starts after the nearest "[" before that,
// and its name reaches back to the previous "]" or the start of the text, without the line break.
// So "x]A[1.0]" gives the name "A", and "]A[1.0" gives nothing because no "]" follows its "[". In
// "[[1]]" the nearest "[" before the last "]" is the second character, which leaves the version
// "1]" and the name "[". An empty name or version is kept.
TEST(UpdateList, ReadFromTheEnd) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> entries;
  } cases[] = {
      {"A[1.0]\r\nB[2.0]", {{"B", "2.0"}, {"A", "1.0"}}},
      {"A[1.0]\r\nB[2.0]\r\n", {{"B", "2.0"}, {"A", "1.0"}}},
      {"Pelmora5.exe[5.0.1.7]\r\nlibquenby.dll[5.0.0.3]\r\ntemplate.reg[2]",
       {{"template.reg", "2"}, {"libquenby.dll", "5.0.0.3"}, {"Pelmora5.exe", "5.0.1.7"}}},
      {"A[1.0]\nB[2.0]", {{"B", "2.0"}, {"A", "1.0"}}},  // line feeds alone
      {"A[]\r\n[3]", {{"", "3"}, {"A", ""}}},
      {"", {}},
      {"no records", {}},
      {"]A[1.0", {}},
      {"x]A[1.0]", {{"A", "1.0"}}},
      {"[[1]]", {{"[", "1]"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The records are copied into pairs so that one comparison covers names, versions and their
    // order.
    std::vector<std::pair<std::string, std::string>> got;
    for (const TUpdList& u : ReadUpdateList(c.text)) got.emplace_back(u.name, u.version);
    EXPECT_EQ(got, c.entries);
  }
}

// A registry export as its UTF-16LE bytes with the byte-order mark.
std::string Utf16File(std::u16string_view text) {
  // The bytes FF FE are the little-endian mark. RegTemplateToIni gives nothing for a text without
  // it.
  std::string out = "\xFF\xFE";
  // Works on single UTF-16 units, low byte first: "A" becomes 41 00. Surrogates are not paired up,
  // so a lone half passes through unchanged, which the edge cases below need.
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// Follows one export through both steps, first to settings-file text, then to sections. The
// conversion does not filter keys: Software\Other comes through too, and InsideSettingsKey is the
// separate check for that. A dword value is not decoded but kept as the text "dword:00000010".
TEST(RegTemplate, ConvertedToSectionsAndTextValues) {
  const std::string file = Utf16File(
      u"Windows Registry Editor Version 5.00\r\n"
      u"\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Hollind\\Pelmora\\5.0]\r\n"
      u"\"ProxyServer\"=\"proxy.local:3128\"\r\n"
      u"\"ProxyPWD\"=\"секрет\"\r\n"
      u"\"Size\"=dword:00000010\r\n"
      u"\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Hollind\\Pelmora\\5.0\\MainForm]\r\n"
      u"\"Caption\"=\"Окно\"\r\n"
      u"\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Other]\r\n"
      u"\"Run\"=\"x\"\r\n");
  const std::optional<std::string> ini = RegTemplateToIni(file);
  ASSERT_TRUE(ini);
  // The output is in Windows-1251, so the narrow literals compared with it must hold the same
  // bytes.
  EXPECT_EQ(*ini,
            "[Software\\Hollind\\Pelmora\\5.0]\r\n"
            "ProxyServer=proxy.local:3128\r\n"
            "ProxyPWD=секрет\r\n"
            "Size=dword:00000010\r\n"
            "[Software\\Hollind\\Pelmora\\5.0\\MainForm]\r\n"
            "Caption=Окно\r\n"
            "[Software\\Other]\r\n"
            "Run=x\r\n");
  const std::vector<TRegSection> sections = ReadRegSections(*ini);
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].path, "Software\\Hollind\\Pelmora\\5.0");
  EXPECT_EQ(sections[0].values, (std::vector<std::pair<std::string, std::string>>{
                                    {"ProxyServer", "proxy.local:3128"}, {"ProxyPWD", "секрет"}, {"Size", "dword:00000010"}}));
  EXPECT_EQ(sections[1].values, (std::vector<std::pair<std::string, std::string>>{{"Caption", "Окно"}}));
  EXPECT_EQ(sections[2].path, "Software\\Other");
}

TEST(RegTemplate, EdgesOfTheConversion) {
  // No byte-order mark, only the header, an odd last byte.
  EXPECT_FALSE(RegTemplateToIni("Windows Registry Editor Version 5.00\r\n[A]\r\n"));
  // The header line is not kept, so a file with nothing else, or with only blank lines after it,
  // has no line to return and gives none rather than an empty text.
  EXPECT_FALSE(RegTemplateToIni(Utf16File(u"Windows Registry Editor Version 5.00\r\n")));
  EXPECT_FALSE(RegTemplateToIni(Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n\r\n")));
  // One byte is too short to hold the mark.
  EXPECT_FALSE(RegTemplateToIni("\xFF"));
  // The added 0x41 is half a character and is dropped. The last line counts without a line break,
  // and a key without the HKEY_CURRENT_USER prefix keeps its path.
  EXPECT_EQ(*RegTemplateToIni(Utf16File(u"h\r\n[A]") + "\x41"), "[A]\r\n");
  // A character outside the code page and a lone surrogate half become "?".
  EXPECT_EQ(*RegTemplateToIni(Utf16File(u"h\n\"a\"=\"\u4E2D\xD800\"")), "a=??\r\n");
  // A line longer than the reading limit goes on as a line of its own.
  const std::u16string long_value(300, u'v');
  const std::string ini = *RegTemplateToIni(Utf16File(u"h\r\n\"a\"=\"" + long_value + u"\"\r\n"));
  // The opening "a"=" with its quotes takes 5 of the 255 characters, so the first piece holds 250
  // of the 300 letters. The other 50 form a line of their own, without a name, and the closing
  // quote is removed from it.
  EXPECT_EQ(ini, "a=" + std::string(kRegLineMax - 5, 'v') + "\r\n" + std::string(300 - (kRegLineMax - 5), 'v') + "\r\n");
}

// The match ignores case and accepts a trailing backslash, but a longer path must go on with a
// backslash: "5.01" starts with the same characters as the settings key and is still outside. A
// ".." part or an empty part is refused even below the key. A path that starts with a hive name is
// refused because paths here are already relative to HKEY_CURRENT_USER.
TEST(RegTemplate, OnlyTheSettingsKeyMayBeWritten) {
  struct Case {
    const char* path;
    bool inside;
  } cases[] = {
      {"Software\\Hollind\\Pelmora\\5.0", true},
      {"Software\\Hollind\\Pelmora\\5.0\\", true},
      {"SOFTWARE\\hollind\\Pelmora\\5.0\\MainForm", true},
      {"Software\\Hollind\\Pelmora\\5.0\\Trafic\\Deep", true},
      {"Software\\Hollind\\Pelmora\\5.01", false},
      {"Software\\Hollind\\Pelmora", false},
      {"Software\\Hollind\\Pelmora\\5.0\\..\\..\\Other", false},
      {"Software\\Hollind\\Pelmora\\5.0\\\\x", false},
      {"Software\\Microsoft\\Windows\\CurrentVersion\\Run", false},
      {"HKEY_LOCAL_MACHINE\\Software\\Hollind\\Pelmora\\5.0", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(InsideSettingsKey(c.path), c.inside) << c.path;
  // Names are compared whole and without regard to case: "Value" is secret, "Values" is not.
  for (const char* name : {"ProxyPWD", "proxypwd", "Value", "ValueHash"}) EXPECT_TRUE(SecretRegValue(name)) << name;
  for (const char* name : {"ProxyUser", "Values", ""}) EXPECT_FALSE(SecretRegValue(name)) << name;
  EXPECT_TRUE(SealedRegValue("PROXYPWD"));
  // Sealing covers less than secrecy: ValueHash is kept out of the log but is not stored sealed.
  EXPECT_FALSE(SealedRegValue("ValueHash"));
}

// The first header has no brackets and is accepted at the start of the text. After a record's
// fifth value only a "[" starts the next one, so the "O=Skipped" lines are passed over although
// they would make a full record.
TEST(BookReply, RecordsOfTheText) {
  const std::string text =
      "C=RU;O=Test Network;CN=Борис\r\n"
      "n=Борис\r\ni=\r\na=x=y\r\nb=\r\nc=\r\n"
      "[C=RU;O=Test Network;CN=Алиса;]\n"
      "name=Алиса Иванова\n"
      "info=Бухгалтерия\n"
      "k3=1\nk4=2\nk5=3\n"
      "trailing junk\n"
      "C=RU;O=Skipped\nn=a\ni=b\nk=\nk=\nk=\n"
      "\n"
      "[C=RU;O=Cut]\n"
      "n=Cut\ni=short\n"
      "x\n"
      "[C=RU;O=After]\nn=\ni=\nk=\nk=\nk=\n";
  const TBookReply reply = ReadBookReply(text);
  EXPECT_FALSE(reply.empty);
  // The "O=Cut" record has two values and then a line without "=", so it is not returned, and
  // neither is the complete "O=After" record behind it.
  ASSERT_EQ(reply.records.size(), 2u);  // the record cut short ends the reading
  EXPECT_EQ(reply.records[0].dn, "C=RU;O=Test Network;CN=Борис");
  EXPECT_EQ(reply.records[0].name, "Борис");
  EXPECT_EQ(reply.records[0].info, "");
  EXPECT_EQ(reply.records[1].dn, "C=RU;O=Test Network;CN=Алиса;");  // the merge drops the ";"
  EXPECT_EQ(reply.records[1].name, "Алиса Иванова");
  EXPECT_EQ(reply.records[1].info, "Бухгалтерия");

  for (const char* empty : {"Адресная книга пуста", "Адресная книга пуста\r\n"}) EXPECT_TRUE(ReadBookReply(empty).empty);
  // The match is exact apart from a line end: one more character and the text no longer counts as
  // an empty book.
  EXPECT_FALSE(ReadBookReply("Адресная книга пуста!").empty);
  EXPECT_TRUE(ReadBookReply("").records.empty());
}

TEST(BookReply, MergeMarksKnownNewAndOutdated) {
  db_testing::DbWorld world;  // the book's files in a work folder of its own
  TAddressBook book;
  // Adds an entry directly to the list, which then owns it. The state is left at its default,
  // since the merge sets it for every entry.
  const auto add = [&](const char* name, const char* dn, int32_t id) {
    auto a = std::make_unique<TAddrBook>();
    a->name = name;
    a->dn = dn;
    a->info = "old";
    a->id = id;
    book.addressees.push_back(std::move(a));
  };
  // Not in id order: the last entry's id is not the largest.
  add("Алиса", "C=RU;O=Net;CN=Alice;", 2);
  add("Гоша", "C=RU;O=Net;CN=Gosha", 5);
  add("Вера", "C=RU;O=Net;CN=Vera", 3);
  const TBookMerge merge = MergeBookReply(book, {{"C=RU;O=Net;CN=Alice", "Алиса И.", "new"},
                                                 {"C=RU;O=Net;CN=Vera", "Вера", "old"},
                                                 {"C=RU;O=Net;CN=Dima", "Дима", "d"},
                                                 {"C=RU;O=Net;CN=Egor;", "Егор", "e"},
                                                 {"C=RU;O=Net;CN=Fedor;;", "Федор", "f"}});
  // Counted before records are appended: three entries were there, Alice and Vera matched, and
  // Dima, Egor and Fedor were new, which leaves 3 - 2 = 1 outdated.
  EXPECT_EQ(merge.noted, 3);
  EXPECT_EQ(merge.known, 2);
  EXPECT_EQ(merge.fresh, 3);
  EXPECT_EQ(merge.Outdated(), 1);
  // Appended entries carry the id -1 until SaveAB numbers them, so the ids below can be checked
  // only after saving and reading back.
  ASSERT_TRUE(book.SaveAB());
  book.LoadAB();
  std::map<std::string, const TAddrBook*> by_dn;
  std::set<int32_t> ids;
  for (const auto& a : book.addressees) {
    by_dn[a->dn] = a.get();
    ids.insert(a->id);
  }
  // Three old entries and three appended ones: the outdated Gosha is marked but not removed.
  ASSERT_EQ(by_dn.size(), 6u);
  EXPECT_EQ(by_dn.count("C=RU;O=Net;CN=Fedor;"), 1u);  // only one ";" is dropped
  const TAddrBook& alice = *by_dn.at("C=RU;O=Net;CN=Alice");  // the trailing ";" made no difference
  EXPECT_EQ(alice.name, "Алиса И.");
  EXPECT_EQ(alice.info, "new");
  EXPECT_EQ(alice.state, 0);
  EXPECT_EQ(by_dn.at("C=RU;O=Net;CN=Vera")->state, 0);
  EXPECT_EQ(by_dn.at("C=RU;O=Net;CN=Gosha")->state, 2);  // outdated, still there
  EXPECT_EQ(by_dn.at("C=RU;O=Net;CN=Dima")->state, 1);
  EXPECT_EQ(by_dn.at("C=RU;O=Net;CN=Egor")->state, 1);
  EXPECT_EQ(ids.size(), 6u);  // every id distinct
  // New ids go on from the largest one, Gosha's 5, and not from the last entry's 3, which would
  // have led to ids already in use.
  EXPECT_EQ(by_dn.at("C=RU;O=Net;CN=Dima")->id, 6);
  EXPECT_EQ(by_dn.at("C=RU;O=Net;CN=Egor")->id, 7);

  // An empty reply turns every entry red.
  const TBookMerge none = MergeBookReply(book, {});
  // All six entries were there before and none matched, so 6 - 0 are outdated.
  EXPECT_EQ(none.Outdated(), 6);
  for (const auto& a : book.addressees) EXPECT_EQ(a->state, 2);
}

TEST(ProgramFiles, BackupFolderOfTheLocalDay) {
  ts::ScopedEnv tz("TZ", "Asia/Almaty");
  // Makes the C library read TZ again. Without this call the local date could still follow the
  // earlier zone.
  tzset();
  // 2026-12-16 20:00 UTC is already the 17th there.
  EXPECT_EQ(BackupFolder("\\app\\", 1797451200), "\\app\\backup\\20261217\\");
  ts::ScopedEnv utc("TZ", "UTC");
  tzset();
  // The same moment gives the 16th here, so the folder depends on the zone in force at the call.
  EXPECT_EQ(BackupFolder("\\app\\", 1797451200), "\\app\\backup\\20261216\\");
}

// Sets up a small program folder with an old library and a new file outside it. The backup folder
// is not made here, so the tests can check that the replacement makes it.
class Replace : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app / "lib");
    ts::write_file(app / "lib" / "libquenby.so", "old");
    // Sets a known mode, so that a test can tell whether the new file takes over the old one's
    // permissions.
    fs::permissions(app / "lib" / "libquenby.so", fs::perms(0755));
    ts::write_file(fresh, "new");
  }
  // The files of a folder other than the ones named.
  static std::set<std::string> Names(const fs::path& dir) {
    // Collects the name of every entry in the folder. The tests use it to show that the temporary
    // copy made beside the target is gone afterwards.
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename());
    return out;
  }
  ts::TempDir dir;
  // These paths are built from the members above them, and members are initialised in the order of
  // declaration, so that order must stay.
  fs::path app = dir / "app";
  fs::path fresh = dir / "temp-libquenby.dll";
  fs::path target = app / "lib" / "libquenby.so";
  fs::path backup = app / "backup" / "20261216";
};

TEST_F(Replace, OldFileKeptInTheBackupFolder) {
  fs::create_directories(backup);
  ts::write_file(backup / "libquenby.so", "older of the same day");
  const TReplaceResult r = ReplaceProgramFile(fresh, target, backup);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(ts::read_file(target), "new");
  // The new file was written without a mode of its own, so 0755 here must come from the file it
  // replaced.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms(0777), fs::perms(0755));
  EXPECT_EQ(ts::read_file(backup / "libquenby.so"), "old");
  EXPECT_EQ(Names(app / "lib"), std::set<std::string>{"libquenby.so"});
  // The backup folder is made with its parents.
  fs::remove_all(app / "backup");
  ts::write_file(fresh, "newer");
  EXPECT_TRUE(ReplaceProgramFile(fresh, target, backup).ok);
  // The second run backs up what the first one put in, overwriting the "old" copy of the same day.
  EXPECT_EQ(ts::read_file(backup / "libquenby.so"), "new");
  EXPECT_EQ(ts::read_file(target), "newer");
}

TEST_F(Replace, FailuresKeepTheOldFile) {
  // The backup folder cannot be made (a file stands in its way).
  ts::write_file(app / "backup", "x");
  TReplaceResult r = ReplaceProgramFile(fresh, target, backup);
  EXPECT_FALSE(r.ok);
  // Only a non-zero code is required here, while the missing file below must give one exact code.
  EXPECT_NE(r.code, 0u);
  EXPECT_EQ(ts::read_file(target), "old");
  EXPECT_EQ(Names(app / "lib"), std::set<std::string>{"libquenby.so"});
  // No new file to put in.
  fs::remove(app / "backup");
  r = ReplaceProgramFile(dir / "missing", target, backup);
  EXPECT_FALSE(r.ok);
  // 2 is the Windows code for a file that was not found.
  EXPECT_EQ(r.code, 2u);
  EXPECT_EQ(ts::read_file(target), "old");
}

// A read-only lib folder stops only users other than root: the replacement
// runs as an unprivileged user.
TEST_F(Replace, ReadOnlyLibFolderKeepsTheOldFile) {
  // Opens everything to the unprivileged user first, so that the lib folder is the one place that
  // refuses it. This must come before lib is made read-only, because the loop would give lib its
  // write permission back.
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    fs::permissions(e.path(), e.is_directory() ? fs::perms(0777) : fs::perms(0644));
  // The iterator does not return the top folder itself, so it is opened separately for the other
  // user to pass through.
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(app / "lib", fs::perms(0555));
  // The outcome comes back as a plain number: 0 for a replacement that went through, otherwise the
  // error code.
  const int code = tree_fakes::RunUnprivileged([&] {
    const TReplaceResult r = ReplaceProgramFile(fresh, target, backup);
    return r.ok ? 0 : static_cast<int>(r.code);
  });
  // Gives the owner write permission back, without which a user other than root could not delete
  // the files in lib.
  fs::permissions(app / "lib", fs::perms(0755));
  // 5 is the Windows code for access denied.
  EXPECT_EQ(code, 5);
  EXPECT_EQ(ts::read_file(target), "old");
  EXPECT_EQ(Names(app / "lib"), std::set<std::string>{"libquenby.so"});
}

}  // namespace
