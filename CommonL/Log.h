// The one reporting call of the library: a systemd journal entry per call, an
// echo on standard output, and at level 2 the recorder's assertion dialog.
#pragma once

// Levels are syslog priorities; the library itself uses 2, 3 and 4.
enum {
  LOGLEVEL_ASSERT = 2,   // also runs the assertion-dialog script and waits for it
  LOGLEVEL_ERROR = 3,
  LOGLEVEL_WARNING = 4,
  LOGLEVEL_INFO = 6,
  LOGLEVEL_DEBUG = 7,
};

// The highest level written, and whether lines are echoed on standard output.
extern int gRuntimeLogLevel;
extern bool g_bLogOutputToConsole;

void LogOutputLevel(int level, const char* file, int line, const char* function, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

// Writes one journal entry with its own CATEGORY field (event reports use it).
void LogCategory(const char* category, const char* file, int line, const char* function, int priority,
                 const char* fmt, ...) __attribute__((format(printf, 6, 7)));

// The script a level-2 entry runs with the source file's base name and line.
extern const char* const kAssertDialogScript;

#define LOG_LEVEL(level, ...) LogOutputLevel((level), __FILE__, __LINE__, __FUNCTION__, __VA_ARGS__)
#define LOG_ASSERT(...) LOG_LEVEL(LOGLEVEL_ASSERT, __VA_ARGS__)
#define LOG_ERROR(...) LOG_LEVEL(LOGLEVEL_ERROR, __VA_ARGS__)
#define LOG_WARNING(...) LOG_LEVEL(LOGLEVEL_WARNING, __VA_ARGS__)
// A failed precondition: logged, then execution goes on.
#define QUORL_IGNORED_ASSERT() LOG_ERROR("QUORL Ignored Assert")
