// Signed content parts and the message information pages.
#include "exchange/sign_pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

// The D prefix marks a text that went through the date function, so a raw number in an expected
// line can be told from a formatted one: 5 gives "D5".
std::string Date(int64_t t) { return "D" + std::to_string(t); }

}  // namespace

TEST(SignedContent, FilesAreCutIntoPartsOfTheInjectedSize) {
  testing_support::TempDir dir;
  const size_t part = 64;
  const std::string small(10, 'a');
  // 2 * 64 + 5 = 133 bytes, so this file is cut into parts of 64, 64 and 5; with the 10 bytes of
  // the small file that makes four parts.
  std::string big(2 * part + 5, 'b');
  // Offset 64 is the first byte after the first cut, so finding the 'c' at the start of Parts()[2]
  // shows that the second part begins exactly there.
  big[part] = 'c';
  testing_support::write_file(dir.path() / "small", small);
  testing_support::write_file(dir.path() / "big", big);
  testing_support::write_file(dir.path() / "exact", std::string(part, 'e'));
  testing_support::write_file(dir.path() / "empty", "");
  TSignedContent content;
  ASSERT_TRUE(content.Map({(dir.path() / "small").string(), (dir.path() / "big").string()}, part));
  ASSERT_EQ(content.Count(), 4);
  // The parts follow the order of the files, and no part spans two of them: the 10 bytes of the
  // first file stay a part of their own.
  EXPECT_EQ(std::vector<int32_t>(content.Lengths(), content.Lengths() + 4), (std::vector<int32_t>{10, 64, 64, 5}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(content.Parts()[0]), 10), small);
  EXPECT_EQ(content.Parts()[2][0], 'c');
  // Index 4 is the last byte of the 5-byte remainder, offset 132 of the file.
  EXPECT_EQ(content.Parts()[3][4], 'b');

  // A multiple of the part size and an empty file give an empty last part.
  TSignedContent edge;
  ASSERT_TRUE(edge.Map({(dir.path() / "exact").string(), (dir.path() / "empty").string()}, part));
  // The 64-byte file gives a full part and an empty one; the empty file gives just one empty part.
  EXPECT_EQ(std::vector<int32_t>(edge.Lengths(), edge.Lengths() + edge.Count()), (std::vector<int32_t>{64, 0, 0}));

  TSignedContent missing;
  // One file that cannot be opened fails the whole call, even though the file before it exists.
  EXPECT_FALSE(missing.Map({(dir.path() / "small").string(), (dir.path() / "nothing").string()}, part));
  // The target exists and was mapped above under its own name, so the refusal comes from the path
  // being a symbolic link.
  fs::create_symlink(dir.path() / "small", dir.path() / "link");
  TSignedContent linked;
  EXPECT_FALSE(linked.Map({(dir.path() / "link").string()}, part));
}

TEST(SignParams, RecordAsTheLibraryTakesIt) {
  TSignParams p("alice", "C=RU;O=Test Network;CN=A", "ldap.test", 389, 600);
  EXPECT_EQ(p.params.size, 48);
  // The URL is put together from the separate host and port arguments. The record holds plain
  // pointers to texts kept in p, so p has to outlive any use of them.
  EXPECT_STREQ(p.params.directory_url, "ldap://ldap.test:389");
  EXPECT_STREQ(p.params.container, "alice");
  EXPECT_EQ(p.params.output_form, 1);
  EXPECT_EQ(p.params.directory_lifetime, 600u);
}

TEST(SignPages, SignerBlocksNumberedWithTheirResult) {
  TSignPages pages;
  const uint8_t serial[] = {0x01, 0xAB};
  CmsSignerEntry s{};
  // The entry's name fields are pointers to non-const char, hence the casts; the literals behind
  // them must only be read.
  s.signer_name = const_cast<char*>("C=RU;O=Test Network;CN=A");
  s.issuer_name = const_cast<char*>("CA");
  s.serial = serial;
  s.serial_length = 2;
  s.digest_algorithm = "H";
  s.signature_algorithm = "S";
  s.signing_time = 5;
  AddSignerBlock(pages, 1, s, 0, Date);
  // The same signer goes in again with a non-zero result, so the two blocks differ only in their
  // number and their result line.
  AddSignerBlock(pages, 2, s, 12, Date);
  const std::vector<std::string> want{"1. Подпись :",
                                      "\tИмя пользователя : C=RU;O=Test Network;CN=A",
                                      "\tИмя ЦС : CA",
                                      "\tАлгоритм хэш : H",
                                      "\tАлгоритм подписи : S",
                                      "\tДата постановки : D5",
                                      "\tСерийный номер сертификата : 01AB",
                                      "   Подпись верна",
                                      " "};
  // Blocks are appended to the page: 9 lines each, 18 for two. The second starts at index 9, and
  // its result line, the eighth of the block, is at 9 + 7 = 16.
  ASSERT_EQ(pages.signatures.size(), 18u);
  EXPECT_EQ(std::vector<std::string>(pages.signatures.begin(), pages.signatures.begin() + 9), want);
  EXPECT_EQ(pages.signatures[9], "2. Подпись :");
  EXPECT_EQ(pages.signatures[16], "   Ошибка проверки подписи [12]");
}

TEST(SignPages, StoredInformationOfSignaturesAndConfirmations) {
  TSignPages pages;
  // The second signature has verify 0: its block loses the date and algorithm lines and shows the
  // stored sign text as the result of the check. In the confirmations, the dates "1" and "2" are
  // codes for a failed receipt and a deleted message, while "400" is a real time and gets a
  // different label.
  FillStoredInfo(pages, "ABC.cms", "ABC", 1,
                 {{"Signer One", "100", "Hash", "Sign", 1}, {"Signer Two", "200", "Hash", "Не проверена", 0}},
                 {{"To1", "1", "300"}, {"To2", "2", "301"}, {"To3", "400", "401"}}, Date, Date);
  const std::vector<std::string> want{
      "Имя пакета : ABC.cms", "Референс : ABC", std::string(56, '-'), "1. Подпись :", "\tИмя : Signer One",
      "\tДата постановки : D100", "\tАлгоритм хэш : Hash", "\tАлгоритм подписи : Sign",
      "\tПроверка подписи : верна", "2. Подпись :", "\tИмя : Signer Two", "\tПроверка подписи : Не проверена",
      "1. Подтверждение :", "\tКому : To1", "\tДата подтверждения : Ошибка приема получателем",
      "\tДата получения подтверждения: D300", "2. Подтверждение :", "\tКому : To2",
      "\tДата подтверждения : Сообщение удалено получателем", "\tДата получения подтверждения: D301",
      "3. Подтверждение :", "\tКому : To3", "\tДата отправки подтверждения: D400",
      "\tДата получения подтверждения: D401"};
  EXPECT_EQ(pages.signatures, want);
  // Prepared, Sent and Deleted show no package lines.
  for (int role : {2, 3, 4}) {
    TSignPages other;
    FillStoredInfo(other, "ABC.cms", "ABC", role, {}, {}, Date, Date);
    EXPECT_TRUE(other.signatures.empty()) << role;
  }
  EXPECT_EQ(ConfirmationState(0, "", Date), "Не доставлено");
  // The codes 1 and 2 have shorter texts here than on the stored page, which names the recipient
  // as well.
  EXPECT_EQ(ConfirmationState(1, "1", Date), "Ошибка приема");
  EXPECT_EQ(ConfirmationState(2, "2", Date), "Сообщение удалено");
  EXPECT_EQ(ConfirmationState(1, "77", Date), "D77");
  // "second" has no line feed after it and is dropped, as is the empty line between the two.
  EXPECT_EQ(StatusPageText("first\n\nsecond"), "first\n");
  // The carriage return is removed, so CR LF and LF texts give the same page.
  EXPECT_EQ(StatusPageText("a\r\nb\n"), "a\nb\n");
  EXPECT_EQ(StatusPageText(""), "");
}
