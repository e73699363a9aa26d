// What the systems' implementations of the settings file share: the names
// of the files a save writes before they replace the old one, and the
// padding that reserves a rewrite's length.

#include "systemfile.h"

#include "settingsfile.h"

#include <QRandomGenerator>

#include <algorithm>

QString temporaryNamePattern(const QString& name)
{
    return u'.' + name + QStringLiteral(".saving-XXXXXX");
}

QString randomTemporaryName(const QString& name)
{
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString result = temporaryNamePattern(name);
    for (qsizetype i = result.size() - 6; i < result.size(); ++i)
        result[i] = QLatin1Char(Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))]);
    return result;
}

bool isTemporaryName(const QString& candidate, const QString& name)
{
    const QString pattern = temporaryNamePattern(name);
    const QStringView prefix = QStringView(pattern).chopped(6);
    const auto isLetterOrDigit = [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
    };
    return candidate.size() == pattern.size() && candidate.startsWith(prefix)
        && std::all_of(candidate.cbegin() + prefix.size(), candidate.cend(), isLetterOrDigit);
}

QList<QByteArrayView> endOfInputPadding(qint64 count)
{
    static const QByteArray padding(qsizetype{64} * 1024, EndOfInput);
    QList<QByteArrayView> pieces;
    for (qint64 left = count; left > 0; left -= padding.size())
        pieces.append(QByteArrayView(padding).first(std::min<qint64>(left, padding.size())));
    return pieces;
}
