#include "shiftjis.h"

#include <QStringDecoder>

std::optional<QString> fromShiftJis(QByteArrayView bytes)
{
    // A stateful decoder leaves a character cut at the end undecoded instead
    // of calling it an error.
    QStringDecoder shiftJis("Shift_JIS");
    if (!shiftJis.isValid())
        return std::nullopt;
    QString text = shiftJis(bytes);
    if (shiftJis.hasError())
        return std::nullopt;
    return text;
}
