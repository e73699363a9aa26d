#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// Decodes `bytes` as Shift_JIS (Windows code page 932), the encoding of text
// written on a Japanese Windows system. Nothing where they are not valid
// Shift_JIS; a character cut at the very end is left out, not an error.
// shiftjis_unix.cpp uses Qt's decoder (ICU); shiftjis_windows.cpp the
// system's code page 932, which a Qt built without ICU does not decode.
std::optional<QString> fromShiftJis(QByteArrayView bytes);
