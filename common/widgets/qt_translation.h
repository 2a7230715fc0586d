// Qt's own texts (file dialogs, the standard buttons of message boxes) in
// Russian, beside the program's Russian forms.
#pragma once

class QCoreApplication;

// Makes Russian the default locale and installs Qt's translation of its
// base module from the system's Qt translations folder, once per
// application. False when it is not installed there: Qt's English texts
// stay.
bool InstallQtTranslation(QCoreApplication& app);
