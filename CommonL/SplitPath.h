// _splitpath for Linux paths: there are no drives, "/" separates directories.
#pragma once

// Room each output of _splitpath must have, NUL included.
#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256

// Splits path into its directory (with its final "/"), file name and extension
// (without the dot); drive is always empty. Any output may be NULL. A part that
// would not fit its output leaves every output empty (logged).
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
