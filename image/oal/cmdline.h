// The boot command line: up to ten blank-separated name or name=value arguments that
// override KITL fields of the boot-arguments page.
#pragma once
#include "oal_types.h"

extern "C" {
void OALProcessCmdLine(char* line);
DWORD OALSplitCmdLine(char* text, char** names, char** values, DWORD max);
DWORD OALParseNumber(const char* text);
int OALHexDigit(int c);
void OALEchoRaw(const char* text);
}
