#include "common/widgets/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {
constexpr char16_t kTranslatorName[] = u"qtbase_ru";
}

bool InstallQtTranslation(QCoreApplication& app) {
  // Dates and month names of Qt's date fields and calendars as the Russian
  // texts around them.
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  const QString name = QString::fromUtf16(kTranslatorName);
  if (app.findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly)) return true;
  // Owned by the application, so it lives as long as the texts it gives.
  auto* translator = new QTranslator(&app);
  translator->setObjectName(name);
  if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), u"qtbase"_qs, u"_"_qs,
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return false;
  }
  return true;
}
