/*
 * On Unix both answers go unchanged to standard output.
 */
#include "commandline.h"

#include <cstdio>

void showAnswer(const char* text)
{
    std::fputs(text, stdout);
}

void showUsage(const char* usage)
{
    showAnswer(usage);
}
