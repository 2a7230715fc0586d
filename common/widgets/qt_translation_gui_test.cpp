// Qt's own dialogs speak Russian beside the program's forms.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <cstdlib>
#include <string>

#include "common/testing/gui_testing.h"
#include "common/widgets/qt_translation.h"
#include "platform/testing/test_support.h"

namespace {

QStringList ButtonTexts(const QWidget& w) {
  QStringList texts;
  for (const QPushButton* b : w.findChildren<QPushButton*>())
    if (b->isVisibleTo(&w)) texts << b->text().remove(u'&');
  texts.sort();
  return texts;
}

// Takes Qt's translation out again, so later tests in the process see
// what they expect.
struct TranslationGuard {
  ~TranslationGuard() {
    for (QTranslator* t : qApp->findChildren<QTranslator*>(u"qtbase_ru"_qs, Qt::FindDirectChildrenOnly)) {
      QCoreApplication::removeTranslator(t);
      delete t;
    }
  }
};

TEST(QtTranslation, FileDialogAndQuestionButtonsSpeakRussian) {
  TranslationGuard guard;
  if (!InstallQtTranslation(*qApp)) QUENBY_PEER_MISSING() << "Qt's Russian translation (qt6-translations-l10n)";
  EXPECT_TRUE(InstallQtTranslation(*qApp));  // once is enough
  EXPECT_EQ(qApp->findChildren<QTranslator*>(u"qtbase_ru"_qs).size(), 1);
  // A folder's type in the file dialog, which Qt's own catalogue lacks.
  EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms"), u"Папка"_qs);

  const testing_support::TempDir dir;
  QFileDialog files(nullptr, u"Загрузить"_qs, QString::fromStdString(dir.path().string()),
                    u"Файлы сообщений (*.cms)"_qs);
  files.setOption(QFileDialog::DontUseNativeDialog);
  files.setFileMode(QFileDialog::ExistingFiles);
  files.resize(640, 420);
  files.show();
  EXPECT_EQ(ButtonTexts(files), (QStringList{u"Открыть"_qs, u"Отмена"_qs}));
  testing_support::save_screenshot(&files, "qt_file_dialog_ru");

  // As the address book asks.
  QMessageBox question(QMessageBox::Question, u"Адресная книга"_qs, u"Удалить выбранные записи ?"_qs,
                       QMessageBox::Yes | QMessageBox::No);
  question.show();
  EXPECT_EQ(ButtonTexts(question), (QStringList{u"Да"_qs, u"Нет"_qs}));
  testing_support::save_screenshot(&question, "qt_question_ru");
}

// The system locale is made Russian only where the environment names no
// language; a language the user chose stays.
TEST(QtTranslation, RussianSystemLocaleOnlyWhereTheEnvironmentNamesNone) {
  struct Case {
    const char *lc_all, *lang, *lc_time, *language, *lc_messages;
    const char *want_time, *want_language;
  } cases[] = {
      {"", "", "", "", "", "ru_RU.UTF-8", "ru"},
      {"", "C.UTF-8", "", "", "", "ru_RU.UTF-8", "ru"},
      {"POSIX", "C", "", "", "", "ru_RU.UTF-8", "ru"},
      {"", "en_GB.UTF-8", "", "", "", "", ""},
      {"kk_KZ.UTF-8", "", "", "", "", "", ""},
      {"", "", "de_DE.UTF-8", "", "", "de_DE.UTF-8", "ru"},
      {"", "", "", "en", "", "ru_RU.UTF-8", "en"},
      {"", "", "", "", "en_US.UTF-8", "ru_RU.UTF-8", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lc_all) + "|" + c.lang + "|" + c.lc_time + "|" + c.language + "|" + c.lc_messages);
    testing_support::ScopedEnv all("LC_ALL", c.lc_all), lang("LANG", c.lang), time("LC_TIME", c.lc_time),
        language("LANGUAGE", c.language), messages("LC_MESSAGES", c.lc_messages);
    PreferRussianSystemLocale();
    EXPECT_STREQ(std::getenv("LC_TIME"), c.want_time);
    EXPECT_STREQ(std::getenv("LANGUAGE"), c.want_language);
  }
}

}  // namespace
