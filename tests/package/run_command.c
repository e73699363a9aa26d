// Runs a command line as Windows and deployment tools run the commands an
// entry in Apps & features gives (CreateProcess, the line as it stands),
// waits for it to end, and prints its exit code in full, which a Unix exit
// status would cut to eight bits.
//   run_command.exe "COMMAND LINE"
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

int wmain(int argc, wchar_t* argv[])
{
    if (argc != 2)
        return 2;
    static wchar_t line[32768];
    wcsncpy(line, argv[1], 32767);
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        printf("not started: error %lu\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    printf("%lu\n", code);
    return 0;
}
