#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QFont;

// The families that may draw text designed for `family`, best first: the
// family itself, then the fonts made to stand in for it (for
// "ＭＳ Ｐゴシック": its English name, then IPAPGothic, made to its metrics,
// and so on).
QStringList familyAndStandIns(const QString& family);

// The family to draw text designed for `family` with: the first of
// familyAndStandIns(family) that is installed, else `family` as it is, for
// fontconfig to match. Naming an installed family spares Qt a slow search
// for fallbacks of a missing one at start-up.
QString installedFamilyFor(const QString& family);

// Runs `make` with `font` as the application's font, then gives the
// application its own font back. A QLineEdit lays its text out in the
// application's font while it is made, before it takes the font its parent
// gives it: made this way, it asks for no font it will not draw with. What
// is made later (tooltips, menus, message boxes) has the application's font,
// as it was; from then on Qt counts it as the program's own, and no longer
// follows a platform theme's change of its font while the program runs.
void makeInFont(const QFont& font, const std::function<void()>& make);
