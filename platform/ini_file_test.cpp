/*
 * Drives the ini reader and writer on files in temporary folders and compares both the values
 * looked up and the exact bytes left on disk. The steps of a test build on one another: later
 * expectations rest on the text that earlier writes and deletes left behind. The last test needs
 * no file, since it parses a string and turns it back into text.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/testing/test_support.h"

using platform::IniDocument;
using platform::IniFile;
using testing_support::read_file;
using testing_support::write_file;

namespace {

TEST(IniFile, BytesAndCaseInsensitiveNamesRoundTrip) {
  testing_support::TempDir dir;
  IniFile ini(dir / "uz.ini");
  const std::string section = "\xC8\xE2\xE0\xED\xEE\xE2";  // "Иванов"
  // The value holds "=" and ";" itself, so it comes back whole only if the key ends at the first
  // "=" and a ";" inside a line starts no comment. Bytes such as 0x98 and 0xFF must come back
  // unchanged too: case folding is for names, not for values.
  const std::string value = "C=KZ;O=\xCE\xF0\xE3;CN=\xA8\xB8 \x98\xFF";
  ASSERT_TRUE(ini.write_string(section, "cbCont", "profile://ivanov"));
  ASSERT_TRUE(ini.write_string(section, "CN", value));
  ASSERT_TRUE(ini.write_integer("Other", "UD1", 15));
  ASSERT_TRUE(ini.write_bool("Other", "CH1", true));

  // "ИВАНОВ" finds "Иванов"; keys fold case too.
  EXPECT_EQ(ini.read_string("\xC8\xC2\xC0\xCD\xCE\xC2", "cn", ""), value);
  EXPECT_EQ(ini.read_string(section, "CBCONT", ""), "profile://ivanov");
  EXPECT_EQ(ini.read_integer("other", "ud1", 0), 15);
  EXPECT_TRUE(ini.read_bool("OTHER", "ch1", false));
  EXPECT_EQ(ini.read_string(section, "missing", "dflt"), "dflt");
  EXPECT_EQ(ini.read_integer("Other", "missing", 7), 7);

  // Rewriting a key keeps its first spelling and its place; CR LF lines.
  ASSERT_TRUE(ini.write_string(section, "CBCONT", "profile://other"));
  EXPECT_EQ(read_file(dir / "uz.ini"), "[" + section + "]\r\ncbCont=profile://other\r\nCN=" + value +
                                           "\r\n\r\n[Other]\r\nUD1=15\r\nCH1=1\r\n");
  EXPECT_EQ(ini.sections(), (std::vector<std::string>{section, "Other"}));
  EXPECT_EQ(ini.keys("other"), (std::vector<std::string>{"UD1", "CH1"}));

  struct stat st{};
  ASSERT_EQ(::stat((dir / "uz.ini").c_str(), &st), 0);
  // The mask drops the file type bits; what is left must be read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(IniFile, LineBreaksInNamesAndValuesAreRefused) {
  testing_support::TempDir dir;
  IniFile ini(dir / "a.ini");
  ASSERT_TRUE(ini.write_string("S", "K", "v"));
  const std::string before = read_file(dir / "a.ini");
  // Written as it stands, the first value would open a section [Evil], the key "K=J" would read
  // back as key K with value "J=v", and "S]x" would end its header early. The NUL case passes a
  // length of 3, because the bare literal would stop at "x".
  for (auto [s, k, v] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"S", "K", "x\r\n[Evil]\r\nK=1"},
           {"S", "K", "x\ny"},
           {"S", "K", "x\ry"},
           {"S", "K", std::string("x\0y", 3)},
           {"S", "K\nJ", "v"},
           {"S", "K=J", "v"},
           {"S", "", "v"},
           {"S", "[K", "v"},
           {"S]x", "K", "v"},
           {"S\r\n", "K", "v"},
           {"", "K", "v"},
       }) {
    EXPECT_FALSE(ini.write_string(s, k, v)) << s << "/" << k;
  }
  EXPECT_EQ(read_file(dir / "a.ini"), before);
  EXPECT_FALSE(ini.section_exists("Evil"));
  // A write into a missing folder fails and makes nothing.
  IniFile lost(dir / "no" / "b.ini");
  EXPECT_FALSE(lost.write_string("S", "K", "v"));
}

TEST(IniFile, ReadsForeignTextsAndKeepsWhatItDoesNotChange) {
  testing_support::TempDir dir;
  // LF and CR line ends, blanks, comments, a duplicate key and section, a
  // line without "=", and no final line end.
  write_file(dir / "x.ini",
             "; comment\n[ Main ]\r\n key = value with  blanks \rnoequals\n;k=commented\n"
             "k=first\nK=second\n[main]\nk=third\n[Empty]\n[Last]\nz=1");
  IniFile ini(dir / "x.ini");
  // The lone CR ends this line, the blanks around the key and the value are dropped, and the two
  // blanks inside the value stay.
  EXPECT_EQ(ini.read_string("MAIN", "Key", ""), "value with  blanks");
  // Of "k=first", "K=second" and the "k=third" of the repeated section, the first one in file
  // order wins.
  EXPECT_EQ(ini.read_string("main", "k", ""), "first");
  EXPECT_FALSE(ini.value_exists("main", ";k"));
  EXPECT_TRUE(ini.section_exists("empty"));
  EXPECT_EQ(ini.read_string("last", "z", ""), "1");
  EXPECT_EQ(ini.read_integer("main", "key", -1), -1);  // not a number

  ASSERT_TRUE(ini.write_string("Main", "new", "n"));
  ASSERT_TRUE(ini.write_string("Empty", "e", "1"));
  ASSERT_TRUE(ini.delete_key("Last", "Z"));
  EXPECT_FALSE(ini.delete_key("Last", "Z"));
  // Saving turns LF and lone CR into CR LF and ends the last line, but keeps the blanks, comments
  // and duplicates. The new key goes to the end of the first matching section, before the second
  // [main], and [Last] stays although its one key is gone.
  EXPECT_EQ(read_file(dir / "x.ini"),
            "; comment\r\n[ Main ]\r\n key = value with  blanks \r\nnoequals\r\n;k=commented\r\n"
            "k=first\r\nK=second\r\nnew=n\r\n[main]\r\nk=third\r\n[Empty]\r\ne=1\r\n[Last]\r\n");
  // One call removes the first matching section, so the later [main] is still listed.
  ASSERT_TRUE(ini.erase_section("MAIN"));
  EXPECT_EQ(ini.sections(), (std::vector<std::string>{"main", "Empty", "Last"}));
}

TEST(IniFile, ParseAndTextAgree) {
  IniDocument doc = IniDocument::parse("[a]\r\nb=c\r\n");
  EXPECT_EQ(doc.text(), "[a]\r\nb=c\r\n");
  EXPECT_EQ(IniDocument::parse("").text(), "");
  EXPECT_EQ(doc.entries("A"), (std::vector<std::pair<std::string, std::string>>{{"b", "c"}}));
}

}  // namespace
