// Runs a program and collects what it writes to its standard output.
#pragma once

#include "CommonL/WinTypes.h"

// command is a program and its arguments separated by spaces or tabs (no
// shell; a line break ends it; at most 31 words and 511 characters). Output
// fills the *outputSize bytes of output as a ring: what does not fit wraps
// round and overwrites the start. Reading ends at the end of the output, once
// expected (when not NULL) appears in it, or after a NUL byte. *outputSize
// becomes the number of bytes read. TRUE when they all fitted; FALSE on a bad
// size, when the program could not be started, or on a read error.
BOOL RunProcess(const char* command, char* output, int* outputSize, const char* expected);
