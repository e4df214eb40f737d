#pragma once
// Seam for tests of LanguageManager. Not for the program.
// Threading: GUI thread, while no LanguageManager applies a language.

#include <QString>

namespace coffrel::i18n::testing {

// The folder LanguageManager loads "notification_<code>.qm" and "qml_<code>.qm" from, instead
// of ":/translations"; an empty text restores the resources.
void setCatalogueDir(const QString& dir);

// The folder Qt's own catalogue "qt_<locale>.qm" is loaded from, instead of Qt's translations
// folder; an empty text restores that folder.
void setQtCatalogueDir(const QString& dir);

}  // namespace coffrel::i18n::testing
