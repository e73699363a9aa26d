#include "fontconfiguration.h"

bool fontConfigurationKeeps(const QStringList&)
{
    // Qt's Windows font database learns the fonts' other-language names
    // only when a name is resolved, and Windows has substitutes of its own
    // (FontSubstitutes): only Qt's own resolution of each name can tell.
    return false;
}
