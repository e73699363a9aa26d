#pragma once

#include <optional>

// Answers --help (or -h) and --version, which need no display: shows the
// answer with showAnswer() and gives the exit status, 0. Gives nothing
// for any other command line, which the program ignores (Qt reads its own
// options, such as -style, from it).
std::optional<int> answerCommandLine(int argc, char* argv[]);

// What the program prints, in Japanese and English, when it cannot reach a
// display; it then exits with status 1.
extern const char* const NoDisplayMessage;

// Shows `text` (UTF-8, lines ending in LF) where the user asked for it: on
// the standard output; on Windows, where a program with a window of its own
// has none, on the console it was started from or the file or pipe its
// output goes to (with CR LF line ends there, in the code page of the
// console or of the system's consoles), and in a message box where there is
// neither. commandline_unix.cpp and commandline_windows.cpp each
// give one.
void showAnswer(const char* text);

// Shows the usage, `usage`, as showAnswer() does; except that a Windows
// message box, where a program started from Explorer or a shortcut answers,
// shows a short text of its own made for that, without the command line's
// options.
void showUsage(const char* usage);
