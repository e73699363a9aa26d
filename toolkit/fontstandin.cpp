#include "fontstandin.h"

#include "fontconfiguration.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QHash>

QStringList familyAndStandIns(const QString& family)
{
    // Fonts made to stand in for the classic desktop's, best match first: the
    // same font under its English name (as Windows may list it), the fonts
    // made to its metrics, then the later Windows families and the other
    // Japanese families of free systems.
    static const QHash<QString, QStringList> standIns = {
        {QStringLiteral("ＭＳ Ｐゴシック"),
         {QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
          QStringLiteral("VL PGothic"), QStringLiteral("TakaoPGothic"), QStringLiteral("Meiryo"),
          QStringLiteral("Yu Gothic"), QStringLiteral("Noto Sans CJK JP")}},
    };
    return QStringList{family} + standIns.value(family);
}

QString installedFamilyFor(const QString& family)
{
    const QStringList candidates = familyAndStandIns(family);
    if (fontConfigurationKeeps(candidates)) {
        // Each name stands for itself: the first that the font database
        // lists is the one. It lists each family under the name for the
        // user's language (「IPA Pゴシック」 under Japanese), and knows its
        // names in the other languages as well, which isSmoothlyScalable()
        // looks up (every candidate is an outline font).
        const QStringList installed = QFontDatabase::families();
        for (const QString& candidate : candidates)
            if (installed.contains(candidate, Qt::CaseInsensitive) || QFontDatabase::isSmoothlyScalable(candidate))
                return candidate;
        return family;
    }
    // The configuration puts other families before some of the names, or in
    // their place: ask for each name as Qt resolves it, one by one.
    for (const QString& candidate : candidates)
        if (QFontDatabase::hasFamily(candidate))
            return candidate;
    return family;
}

void makeInFont(const QFont& font, const std::function<void()>& make)
{
    struct ApplicationFont {
        QFont own = QApplication::font();
        ~ApplicationFont() { QApplication::setFont(own); }
    } applicationFont;
    QApplication::setFont(font);
    make();
}
