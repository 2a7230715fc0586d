#include "common/widgets/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdlib>
#include <string_view>

namespace {
constexpr char16_t kTranslatorName[] = u"qtbase_ru";

// Whether a locale variable names a language: set, and not the C locale.
bool NamesLanguage(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || !*value) return false;
  const std::string_view v(value);
  return v != "C" && v != "POSIX" && !v.starts_with("C.");
}
// Qt's catalogue, with the file-type names of the file dialogs that it
// lacks.
class QtTexts : public QTranslator {
 public:
  using QTranslator::QTranslator;
  QString translate(const char* context, const char* source, const char* disambiguation, int n) const override {
    QString text = QTranslator::translate(context, source, disambiguation, n);
    if (!text.isEmpty() || !context || !source || std::string_view(context) != "QAbstractFileIconProvider") return text;
    static constexpr struct {
      std::string_view source;
      const char16_t* text;
    } kTypes[] = {{"Folder", u"Папка"}, {"File Folder", u"Папка"}, {"Drive", u"Диск"},
                  {"Shortcut", u"Ярлык"}, {"Alias", u"Ярлык"}, {"Unknown", u"Неизвестно"}};
    for (const auto& t : kTypes)
      if (t.source == source) return QString::fromUtf16(t.text);
    return text;
  }
};
}  // namespace

void PreferRussianSystemLocale() {
  if (NamesLanguage("LC_ALL") || NamesLanguage("LANG")) return;
  if (!NamesLanguage("LC_TIME")) ::setenv("LC_TIME", "ru_RU.UTF-8", 1);
  if (!NamesLanguage("LANGUAGE") && !NamesLanguage("LC_MESSAGES")) ::setenv("LANGUAGE", "ru", 1);
}

bool InstallQtTranslation(QCoreApplication& app) {
  // Dates and month names of Qt's date fields and calendars as the Russian
  // texts around them.
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  const QString name = QString::fromUtf16(kTranslatorName);
  if (app.findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly)) return true;
  // Owned by the application, so it lives as long as the texts it gives.
  auto* translator = new QtTexts(&app);
  translator->setObjectName(name);
  if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), u"qtbase"_qs, u"_"_qs,
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return false;
  }
  return true;
}
