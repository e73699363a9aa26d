#include "commandline.h"

#include <QDir>
#include <QString>

#include <windows.h>

namespace {

// The usage as the message box gives it, to a user who started the program
// from Explorer, a shortcut or the Run box rather than a console: what the
// program does, where it keeps its settings (%1: the folder it works in now)
// and how to see its version. No hard line breaks within a paragraph: the
// box wraps them to its own width.
constexpr const char16_t* BoxUsage =
    u"作業結果ファイルを自動表示する条件（表示する時間帯、一度だけ表示するかどうか、"
    u"ファイルごとの表示のしかた）を設定するウィンドウを開きます。\n"
    u"\n"
    u"設定は、起動したときの作業フォルダーにある showflst.dat に保存します。"
    u"スタート メニューから起動するとご自分のユーザー フォルダー、"
    u"エクスプローラーで showflst.exe を開くとそのフォルダーです。\n"
    u"\n"
    u"今の作業フォルダー:\n%1\n"
    u"\n"
    u"バージョンは showflst --version で表示します。";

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

// Writes `text` with Windows line ends to the console the program was
// started from; false where there is none.
bool writeToParentConsole(const QString& text)
{
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return false;
    const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool written = console != INVALID_HANDLE_VALUE;
    if (written) {
        // The shell printed its prompt when the program started; the
        // answer begins on a line of its own.
        const QString shown = u'\n' + text;
        DWORD count = 0;
        ::WriteConsoleW(console, shown.utf16(), DWORD(shown.size()), &count, nullptr);
        ::CloseHandle(console);
    }
    ::FreeConsole();
    return written;
}

void showInABox(const QString& text)
{
    ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.utf16()), L"showflst", MB_OK | MB_ICONINFORMATION);
}

// The code page that whoever reads a file or pipe of ours decodes it in: the
// console's, where the program was started from one (cmd's `type` and
// `more`, and PowerShell, decode what a program writes in it), else the
// system's OEM code page, which every console on it starts with: 932 on a
// Japanese system.
UINT outputCodePage()
{
    UINT codePage = 0;
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        codePage = ::GetConsoleOutputCP();
        ::FreeConsole();
    }
    return codePage != 0 ? codePage : ::GetOEMCP();
}

// `text` in the code page `codePage`; what it cannot hold becomes its
// default character.
QByteArray encoded(const QString& text, UINT codePage)
{
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int size = ::WideCharToMultiByte(codePage, 0, wide, int(text.size()), nullptr, 0, nullptr, nullptr);
    QByteArray bytes(size, Qt::Uninitialized);
    ::WideCharToMultiByte(codePage, 0, wide, int(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// Shows `text` on the redirected output or the console; false where there
// is neither.
bool showInText(const char* text)
{
    const QString windowsText = QString::fromUtf8(text).replace(u'\n', QStringLiteral("\r\n"));
    if (const HANDLE output = redirectedOutput()) {
        const QByteArray bytes = encoded(windowsText, outputCodePage());
        DWORD written = 0;
        ::WriteFile(output, bytes.constData(), DWORD(bytes.size()), &written, nullptr);
        return true;
    }
    return writeToParentConsole(windowsText);
}

} // namespace

void showAnswer(const char* text)
{
    if (!showInText(text))
        showInABox(QString::fromUtf8(text).trimmed());
}

void showUsage(const char* usage)
{
    if (!showInText(usage))
        showInABox(QString::fromUtf16(BoxUsage).arg(QDir::toNativeSeparators(QDir::currentPath())));
}
