#include "fontstandin.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QHash>

QString installedFamilyFor(const QString& family)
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
    if (QFontDatabase::hasFamily(family))
        return family;
    for (const QString& standIn : standIns.value(family))
        if (QFontDatabase::hasFamily(standIn))
            return standIn;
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
