#include "fontconfiguration.h"

#include <dlfcn.h>

namespace {

// fontconfig's C interface, as much of it as is asked here. It is looked up
// in the copy of fontconfig that Qt's font database has loaded, so that the
// answer comes from the very configuration Qt reads; where Qt reads none,
// there is no copy to ask.
struct FcPattern;
using FcBool = int;
using FcChar8 = unsigned char;
enum FcMatchKind { FcMatchPattern = 0 };
enum FcResult { FcResultMatch = 0 };
constexpr char FC_FAMILY[] = "family";

template <typename Function>
Function* fontconfig(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_DEFAULT, name));
}

} // namespace

bool fontConfigurationKeeps(const QStringList& families)
{
    const auto create = fontconfig<FcPattern*()>("FcPatternCreate");
    const auto add = fontconfig<FcBool(FcPattern*, const char*, const FcChar8*)>("FcPatternAddString");
    const auto substitute = fontconfig<FcBool(void*, FcPattern*, FcMatchKind)>("FcConfigSubstitute");
    const auto substituteDefaults = fontconfig<void(FcPattern*)>("FcDefaultSubstitute");
    const auto get = fontconfig<FcResult(const FcPattern*, const char*, int, FcChar8**)>("FcPatternGetString");
    const auto destroy = fontconfig<void(FcPattern*)>("FcPatternDestroy");
    if (!create || !add || !substitute || !substituteDefaults || !get || !destroy)
        return false;

    FcPattern* pattern = create();
    if (!pattern)
        return false;
    bool kept = true;
    for (const QString& family : families)
        kept = kept && add(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.toUtf8().constData()));
    // What Qt does to a name before it looks it up (its resolution of a
    // family alias), done to all the names at once. fontconfig's rules
    // match the names one by one: a rule that puts a family before a name,
    // or in its place, does so here too, and shows as a change among the
    // first names. What it adds after the last (the generic families)
    // changes no name's first family. Only a rule that looks at the first
    // family alone, or at all of them together, could tell one name asked
    // alone from the same name in this list; fontconfig's own rules do
    // neither.
    kept = kept && substitute(nullptr, pattern, FcMatchPattern);
    substituteDefaults(pattern);
    for (int i = 0; kept && i < families.size(); ++i) {
        FcChar8* substituted = nullptr;
        kept = get(pattern, FC_FAMILY, i, &substituted) == FcResultMatch &&
               QString::fromUtf8(reinterpret_cast<const char*>(substituted)) == families.at(i);
    }
    destroy(pattern);
    return kept;
}
