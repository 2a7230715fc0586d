// The detailed-code catalogue in both languages and the family error texts.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "exports/error_catalogue.h"
#include "platform/cp1251.h"

namespace {

using quenby::ext_error_text;

// A u8 literal is UTF-8 whatever character set the compiler uses for plain strings, so the
// expected bytes do not depend on build settings. The result is a std::string, which makes
// EXPECT_EQ against a char pointer compare contents and not addresses.
std::string cp(const char8_t* utf8) {
  return platform::utf8_to_cp1251(std::string_view(reinterpret_cast<const char*>(utf8)));
}

TEST(ErrorCatalogue, GivenRussianTextsAreWindows1251) {
  struct Case {
    uint32_t code;
    const char8_t* text;
  } cases[] = {
      {0, u8"Не определена"},
      {5, u8"Сертификат не найден в хранилище сертификатов"},
      {12, u8"СОС не найден в хранилище сертификатов"},
      {69, u8"Неверная подпись (ЭЦП)"},
      {102, u8"Ошибка аутентификации при проверке защищённой команды"},
      {107, u8"Неверный хеш в сообщении"},
      {108, u8"Неверная ЭЦП в сообщении"},
      {121, u8"Неверный параметр времени ожидания"},
      {122, u8"Не удалось установить соединение с файловой системой или удалённым сервером"},
      {123, u8"Ошибка при выполнении операции записи/передачи данных"},
      {124, u8"Ошибка при выполнении операции чтения/получения данных"},
      {125, u8"Ошибка при выполнении операции выделения памяти"},
      {126, u8"Неверный дескриптор"},
      {127, u8"Нет прав доступа на выполнение данной команды"},
      {128, u8"Удаляемый объект не существует"},
      {129, u8"Не удаётся инициализировать криптопровайдера"},
      {130, u8"Неверные параметры прокси сервера"},
      {131, u8"Размер ответа сервера превосходит допустимый размер"},
      {132, u8"Отрицательный ответ сервера"},
      {133, u8"Соединение закрыто"},
      {134, u8"Соединение не установлено"},
      {135, u8"Соединение потеряно по тайм-ауту"},
      {136, u8"Не удалось получить адрес по имени сервера"},
      {137, u8"Сервер не доступен"},
      {138, u8"Пользователь заблокирован"},
      {139, u8"Пользователь попытался соединиться с другого адреса"},
      {140, u8"Пользователь превысил лимит на размер сообщения"},
      {141, u8"Нет прав доступа, файл уже существует"},
      {142, u8"Нет прав доступа, ошибка открытия файла"},
      {143, u8"Нет прав доступа, ошибка получения информации о файле"},
      {151, u8"Ошибка загрузки криптопровайдера"},
      {224, u8"Ошибка MAGIC-заголовка сообщения"},
      {226, u8"Ошибка CRC основного заголовка"},
      {234, u8"Ошибка CRC файла"},
      {236, u8"Не загружен класс TSCSP"},
      {251, u8"Отказано в доступе"},
      {261, u8"Ошибка загрузки библиотеки libquenby.dll"},
      {262, u8"Сообщение не подписано"},
      {273, u8"Неверный срок действия сертификата"},
      {278, u8"Сертификат отозван"},
      {281, u8"Не найден файл СОС"},
      {300, u8"Предупреждение: Подтверждение содержит информацию об ошибке"},
      {301, u8"Предупреждение: Ошибка проверки сообщения"},
  };
  for (const auto& c : cases) EXPECT_EQ(ext_error_text(c.code, false), cp(c.text)) << c.code;
}

// The texts are matched byte for byte, wording and grammar included, so rewording a catalogue
// entry listed here makes this test fail.
TEST(ErrorCatalogue, EnglishTextsAsTheSystemWritesThem) {
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {
      {0, "Not specified"},
      {15, "DN not equal"},
      {24, "Error adding content to the encrypted (CMS Enveloped) message"},
      {69, "Invalid signature"},
      {100, "Unable to duplicated a hash object when checking a protected command"},
      {135, "Connection refused by timeout"},
      {169, "Error in CSP method CPSetProvParam"},
      {205, "Error writing to compressor BZ2"},
      {241, "File is already exists"},
      {261, "Error loading libquenby.dll library"},
      {272, "Invalid CRL structure CRL"},
      {300, "Warning: The confirmation is include error information"},
      {301, "Warning: Error checking a message"},
  };
  // Both sides are char pointers here, so EXPECT_STREQ is needed; EXPECT_EQ would compare the
  // addresses.
  for (const auto& c : cases) EXPECT_STREQ(ext_error_text(c.code, true), c.text) << c.code;
}

// The codes the catalogue does not list, by range.
bool listed(uint32_t c) {
  // Both ends of a range belong to the gap, so {13, 13} is the single code 13. The ranges cover
  // 113 codes; of the 302 codes from 0 to 301 that leaves 189, the count expected below. A code
  // added to the catalogue needs a change both here and in that count.
  const std::pair<uint32_t, uint32_t> gaps[] = {{13, 13},   {16, 20},   {70, 70},   {76, 80},   {111, 120},
                                                {144, 150}, {170, 199}, {206, 219}, {242, 250}, {252, 260},
                                                {263, 269}, {285, 299}};
  if (c > 301) return false;
  for (auto [lo, hi] : gaps)
    if (c >= lo && c <= hi) return false;
  return true;
}

TEST(ErrorCatalogue, EveryCodeHasBothTextsAndOthersAreUnknown) {
  const std::string unknown_ru = cp(u8"Неизвестная ошибка");
  std::set<std::string> english;
  int count = 0;
  // Runs past the last listed code, 301, so that 302 to 400 are checked as unknown too.
  for (uint32_t c = 0; c <= 400; ++c) {
    const std::string en = ext_error_text(c, true);
    const std::string ru = ext_error_text(c, false);
    if (!listed(c)) {
      EXPECT_EQ(en, "Unknown error") << c;
      EXPECT_EQ(ru, unknown_ru) << c;
      EXPECT_FALSE(quenby::ext_error_known(c)) << c;
      continue;
    }
    ++count;
    EXPECT_TRUE(quenby::ext_error_known(c)) << c;
    EXPECT_NE(en, "Unknown error") << c;
    EXPECT_NE(ru, unknown_ru) << c;
    english.insert(en);
    // A Russian text: Windows-1251 Cyrillic, every byte a real character.
    const std::string utf8 = platform::cp1251_to_utf8(ru);
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character that stands for a byte with
    // no character, such as 0x98 in Windows-1251.
    EXPECT_EQ(utf8.find("\xEF\xBF\xBD"), std::string::npos) << c;
    bool cyrillic = false;
    // The loop variable must be unsigned: as a signed char 0xC0 is -64 and the comparison would
    // fail. In Windows-1251 the letters from А to я fill 0xC0 to 0xFF, and one of them is enough,
    // since a text may also hold Latin names.
    for (unsigned char b : ru) cyrillic |= b >= 0xC0;
    EXPECT_TRUE(cyrillic) << c << " " << utf8;
    EXPECT_NE(ru, en) << c;
  }
  EXPECT_EQ(count, 189);
  // The list function has to agree with the count reached by asking for each code in turn.
  EXPECT_EQ(quenby::ext_error_codes().size(), 189u);
  // The first codes of three gaps, the first code past the end, and the largest value, which is
  // what -1 becomes as a uint32_t.
  for (uint32_t c : {13u, 70u, 170u, 302u, 0xFFFFFFFFu}) {
    EXPECT_STREQ(ext_error_text(c, true), "Unknown error");
    EXPECT_EQ(ext_error_text(c, false), unknown_ru);
  }
  EXPECT_EQ(ext_error_text(0, false), cp(u8"Не определена"));
}

TEST(ErrorCatalogue, FamilyTextFormsAndBufferRule) {
  // A family code that is known does not appear in the text: the 1 passed here is absent from the
  // expected string. The next case passes false, so its 77 is shown in brackets, and ext 13 lies
  // in a gap and gets the unknown text.
  EXPECT_EQ(quenby::family_error_text("Invalid handle", true, 1, 5, true),
            "Invalid handle (ext=5 (Certificate not found in the certificate store))");
  EXPECT_EQ(quenby::family_error_text("Unknown error", false, 77, 13, true), "Unknown error [77] (ext=13 (Unknown error))");
  // The language flag affects only the catalogue part; the family text is used as the caller gives
  // it.
  EXPECT_EQ(quenby::family_error_text("X", true, 1, 12, false),
            "X (ext=12 (" + cp(u8"СОС не найден в хранилище сертификатов") + "))");
  EXPECT_EQ(quenby::family_error_text("X", false, 2026, 0, false), "X [2026] (ext=0 (" + cp(u8"Не определена") + "))");

  const std::string text = quenby::family_error_text("Invalid handle", true, 1, 0, true);
  // The text is 38 characters long, so need is 39. A size of 38 must copy nothing, and 39 is the
  // smallest that works.
  const int32_t need = static_cast<int32_t>(text.size()) + 1;
  char buf[128];
  struct Case {
    size_t size;
    bool copied;
  } cases[] = {{0, false}, {text.size(), false}, {text.size() + 1, true}, {sizeof buf, true}};
  for (const auto& c : cases) {
    // Refilled for every row, so a '#' left in front shows that a short buffer got neither a cut
    // text nor a terminating zero.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(quenby::copy_error_text(text, buf, c.size), need) << c.size;
    if (c.copied) {
      EXPECT_STREQ(buf, text.c_str()) << c.size;
    } else {
      EXPECT_EQ(buf[0], '#') << c.size;
    }
  }
  // The size would be enough, but with a null buffer the call still only reports the room needed.
  EXPECT_EQ(quenby::copy_error_text(text, nullptr, 100), need);
}

}  // namespace
