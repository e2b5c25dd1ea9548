// Static helpers of the common library: the recorder's configuration file,
// file tests, the executable's path, time texts, small arithmetic, the
// addresses of "eth0", byte and line scanning, the smart-search mask, the
// password unscrambler and the process-count test.
#pragma once

#include <cstddef>
#include <string>

#include "CommonL/Locks.h"
#include "CommonL/WinTypes.h"

// Holds a CMutex for one scope.
class AutoLock {
 public:
  explicit AutoLock(CMutex* mutex);
  virtual ~AutoLock();
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  CMutex* m_pMutex;
  int m_bLocked;
};

class Tool {
 public:
  static const char* const INIFILE;     // "config.ini"
  static const char* const INIFILEBAK;  // "config.bak"

  // The recorder's configuration directory, with its trailing "/"; the
  // backup lives in the same directory.
  static std::string GetConfigPath();
  static std::string GetConfigBakPath();
  static std::string GetConfigFullName();
  static std::string GetConfigbakFullName();

  // Links are followed.
  static bool FileExists(const std::string& path);
  static bool DirectoryExists(const std::string& path);
  // Cut to 32 bits; 0xFFFFFFFF when the file cannot be read.
  static DWORD GetFileSize(const std::string& path);
  // Empty when unknown; the directory keeps its trailing "/".
  static std::string GetCurrentAppPath();
  static std::string GetCurrentAppDir();

  // False when more than one running process's command line holds name (a
  // plain text, compared as it stands), leaving out those that also hold
  // ".sh", "more", "cat", "grep" or "vi".
  static bool IsProcConflict(const std::string& name);

  // Twelve lower-case hexadecimal digits of "eth0"; empty when unreadable.
  static std::string get_mac_eth0();
  // get_mac_eth0 read once and kept; an unreadable address is asked again.
  static std::string get_mac();
  // The IPv4 address of "eth0"; empty when it has none.
  static std::string GetLocalIP();

  // Local time texts: "YYYY-MM-DD hh:mm:ss", and a pattern whose YYYY, YY,
  // MM, DD, HH, MI and SS (any case) are filled in.
  static std::string GetCurrentTime();
  static std::string GetCurrentDateTime(const std::string& pattern);
  static int GetMillisecondsFromMidnight();

  static int CommonDivisor(int a, int b);
  static int CommonMultiple(int a, int b);
  static long GetSysPageSize();
  static bool IsDoubleEqual(double a, double b, double tolerance);

  // Dotted text as a number, base of each part as strtoul's base 0; no
  // wrapping at 2^32.
  static long IPString2Uint(const char* text);
  // Copies the first line (CR stored as NUL) into line, a buffer of lineSize
  // bytes, always terminated; returns where the next line starts, or null
  // when the buffer is empty or lineSize is below 2. A line too long for line is
  // cut, and the next call goes on with the rest of it.
  static char* GetLineFromBuf(char* buffer, char* line, size_t lineSize);
  // The first index of pattern wholly within the count bytes; -1 if none.
  static int BinaryFind(const BYTE* data, int count, const BYTE* pattern, int length);
  // 90 hexadecimal digits -> 330 cells (bytes 0 or 1), 22 per row; empty for
  // any other length. Also prints the cells.
  static std::string DecodeSmartSearchMask(const std::string& mask);
  // Unscrambles a password; output needs 49 bytes. An empty input leaves
  // output untouched.
  static void FuncEncryptPasswd(const char* input, char* output);

 private:
  static std::string c_sMac;
  static CMutex c_csMac;
};
