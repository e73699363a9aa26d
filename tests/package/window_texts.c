// Prints the texts of the windows whose title holds TITLE and of every
// control in them, one a line: "CLASS<TAB>TEXT", the window first. What the
// installer check reads of a page it cannot see otherwise: the labels, the
// folder in its field, the buttons' captions. Texts are written in UTF-8,
// line breaks within a text as "\n". With BUTTON, it prints nothing and
// presses the button of that caption in those windows instead, as a click
// does (BM_CLICK), where a pointer's click may land before the window is
// ready and a key may reach the window beneath.
//   window_texts.exe TITLE [BUTTON]
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

static void print(HWND window)
{
    wchar_t name[256] = L"";
    GetClassNameW(window, name, 256);
    static wchar_t text[8192];
    DWORD_PTR length = 0;
    text[0] = 0;
    if (SendMessageTimeoutW(window, WM_GETTEXT, 8192, (LPARAM)text, SMTO_ABORTIFHUNG, 5000, &length) == 0)
        text[0] = 0;
    static char line[3 * 8192 + 600];
    int at = WideCharToMultiByte(CP_UTF8, 0, name, -1, line, 600, NULL, NULL) - 1;
    line[at++] = '\t';
    for (const wchar_t* c = text; *c; ++c) {
        if (*c == L'\r')
            continue;
        if (*c == L'\n') {
            line[at++] = '\\';
            line[at++] = 'n';
            continue;
        }
        at += WideCharToMultiByte(CP_UTF8, 0, c, 1, line + at, 4, NULL, NULL);
    }
    line[at++] = '\n';
    fwrite(line, 1, (size_t)at, stdout);
}

static const wchar_t* button = NULL;
static int pressed = 0;

static BOOL CALLBACK eachControl(HWND control, LPARAM unused)
{
    (void)unused;
    if (!IsWindowVisible(control))
        return TRUE;
    if (!button) {
        print(control);
        return TRUE;
    }
    wchar_t name[64] = L"", text[256] = L"";
    GetClassNameW(control, name, 64);
    GetWindowTextW(control, text, 256);
    if (!pressed && _wcsicmp(name, L"Button") == 0 && wcscmp(text, button) == 0) {
        PostMessageW(control, BM_CLICK, 0, 0);
        pressed = 1;
    }
    return TRUE;
}

static BOOL CALLBACK eachWindow(HWND window, LPARAM title)
{
    wchar_t text[512] = L"";
    GetWindowTextW(window, text, 512);
    if (IsWindowVisible(window) && wcsstr(text, (const wchar_t*)title)) {
        if (!button)
            print(window);
        EnumChildWindows(window, eachControl, 0);
    }
    return TRUE;
}

int wmain(int argc, wchar_t* argv[])
{
    if (argc != 2 && argc != 3)
        return 2;
    if (argc == 3)
        button = argv[2];
    EnumWindows(eachWindow, (LPARAM)argv[1]);
    return button && !pressed ? 1 : 0;
}
