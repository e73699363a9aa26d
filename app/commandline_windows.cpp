#include "commandline.h"

#include <QString>

#include <cstring>

#include <windows.h>

namespace {

// Where the output goes when the program was started with it sent to a file
// or a pipe: the handle it inherited.
HANDLE redirectedOutput()
{
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE)
        return nullptr;
    const DWORD type = ::GetFileType(output);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE ? output : nullptr;
}

} // namespace

void showAnswer(const char* text)
{
    if (const HANDLE output = redirectedOutput()) {
        DWORD written = 0;
        ::WriteFile(output, text, DWORD(std::strlen(text)), &written, nullptr);
        return;
    }
    const QString wideText = QString::fromUtf8(text);
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            // The shell printed its prompt when the program started; the
            // answer begins on a line of its own.
            const QString shown = u'\n' + QString(wideText).replace(u'\n', QStringLiteral("\r\n"));
            DWORD written = 0;
            ::WriteConsoleW(console, shown.utf16(), DWORD(shown.size()), &written, nullptr);
            ::CloseHandle(console);
            ::FreeConsole();
            return;
        }
        ::FreeConsole();
    }
    ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(wideText.utf16()), L"showflst", MB_OK | MB_ICONINFORMATION);
}
