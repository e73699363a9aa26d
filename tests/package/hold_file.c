// Holds a file open as a viewer or a virus scanner does, sharing reading and
// writing but not deleting or renaming, until the file STOP exists (or a
// minute has passed): the installer test's other program, which keeps the
// installer from replacing that file. Prints "held" once it holds it.
//   hold_file.exe FILE STOP
#include <stdio.h>
#include <windows.h>

int wmain(int argc, wchar_t* argv[])
{
    if (argc != 3)
        return 2;
    const HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    printf("held\n");
    fflush(stdout);
    for (int waited = 0; waited < 60000 && GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES; waited += 100)
        Sleep(100);
    CloseHandle(file);
    return 0;
}
