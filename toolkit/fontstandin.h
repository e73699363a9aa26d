#pragma once

#include <QString>

// The family to draw text designed for `family` with: the family itself where
// it is installed, else the first installed font made to stand in for it
// (for "ＭＳ Ｐゴシック", IPAPGothic, which matches its metrics), else `family`
// as it is, for fontconfig to match. Naming an installed family spares Qt a
// slow search for fallbacks of a missing one at start-up.
QString installedFamilyFor(const QString& family);
