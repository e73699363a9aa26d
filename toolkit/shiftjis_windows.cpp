/*
 * Decodes Shift_JIS with the system's code page 932, strictly, so an invalid byte fails the whole
 * decode. Where it fails and the last byte opens a two-byte character, that byte is dropped and
 * the rest is decoded.
 */
#include "shiftjis.h"

#include <windows.h>

namespace {

constexpr UINT ShiftJisCodePage = 932;

std::optional<QString> decode(QByteArrayView bytes)
{
    // A zero-length conversion returns 0, which would read as a failure.
    if (bytes.isEmpty())
        return QString();
    // With no buffer this call only counts the UTF-16 units the result needs.
    const int length = ::MultiByteToWideChar(ShiftJisCodePage, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()),
                                             nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    QString text(length, Qt::Uninitialized);
    ::MultiByteToWideChar(ShiftJisCodePage, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()),
                          reinterpret_cast<wchar_t*>(text.data()), length);
    return text;
}

} // namespace

std::optional<QString> fromShiftJis(QByteArrayView bytes)
{
    if (std::optional<QString> text = decode(bytes))
        return text;
    // The first byte of a two-byte character, cut from its second at the end.
    if (!bytes.isEmpty() && ::IsDBCSLeadByteEx(ShiftJisCodePage, BYTE(bytes.back())))
        return decode(bytes.chopped(1));
    return std::nullopt;
}
