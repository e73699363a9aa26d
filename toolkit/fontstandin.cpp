#include "fontstandin.h"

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
