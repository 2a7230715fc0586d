// Qt's own texts (file dialogs, the standard buttons of message boxes) in
// Russian, beside the program's Russian forms.
#pragma once

class QCoreApplication;

// Makes Russian the default locale and installs Qt's translation of its
// base module from the system's Qt translations folder, once per
// application. False when it is not installed there: Qt's English texts
// stay.
bool InstallQtTranslation(QCoreApplication& app);

// Before the application object is made: where the environment names no
// language (LANG and LC_ALL unset, "C" or "POSIX"), Qt's idea of the
// system's dates and of the languages of file types is made Russian
// (LC_TIME, LANGUAGE), so the file dialogs show Russian dates and types.
// A language the user chose is left as it is; numbers are not touched.
void PreferRussianSystemLocale();
