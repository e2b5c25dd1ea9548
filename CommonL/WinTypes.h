// Win32 base types, constants and error codes as the code base expects them on
// Linux. Later layers add their own constants here rather than redefining them.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef uint32_t DWORD;
typedef uint32_t UINT32;
typedef int INT;
typedef unsigned int UINT;
// LONG is the platform's long: 64 bits here, unlike Windows (Interlocked
// operands, file distances and network-event masks rely on it).
typedef long LONG;
typedef unsigned long ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef char CHAR;
typedef char TCHAR;
typedef unsigned char UCHAR;
typedef char* LPSTR;
typedef char* LPTSTR;
typedef const char* LPCSTR;
typedef const char* LPCTSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* PVOID;
typedef BYTE* LPBYTE;
typedef BYTE* PBYTE;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef BOOL* LPBOOL;

// A HANDLE points at a handle record (CommonL/Handle.h); NULL is invalid.
typedef void* HANDLE;
typedef HANDLE* LPHANDLE;
typedef void* HWND;
typedef void* HINSTANCE;
typedef void* HMODULE;
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

typedef struct _FILETIME {
  DWORD dwLowDateTime;   // 100-ns ticks since 1601-01-01, low and high halves
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

typedef struct tagRECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} RECT, *LPRECT;

typedef struct tagPOINT {
  int32_t x;
  int32_t y;
} POINT, *LPPOINT;

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    int32_t HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

// COM results keep their Win32 width of 32 bits.
typedef int32_t HRESULT;
#define S_OK ((HRESULT)0)

typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;

#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu

// Wait results. Callers test the time-out as the signed value -2, never 258.
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 0xFFFFFFFEu
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 1024

#define DUPLICATE_SAME_ACCESS 0x00000002

// Win32 error codes (GetLastError).
#define ERROR_SUCCESS 0
#define NO_ERROR 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_DATA 13
#define ERROR_NO_MORE_FILES 18
#define ERROR_NOT_READY 21
#define ERROR_BAD_COMMAND 22
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_GEN_FAILURE 31
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BUFFER_OVERFLOW 111
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_NEGATIVE_SEEK 131
#define ERROR_SEEK_ON_DEVICE 132
#define ERROR_ALREADY_EXISTS 183
#define ERROR_MORE_DATA 234
#define ERROR_NO_MORE_ITEMS 259
#define ERROR_DIRECTORY_NOT_SUPPORTED 330
#define ERROR_IO_PENDING 997
#define ERROR_CANTREAD 1012

// Registry keys: the two roots are these constants, never allocated; any
// other HKEY is a key object made by RegOpenKeyEx.
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F
#define REG_OPTION_NON_VOLATILE 0
// Value types.
#define REG_NONE 0
#define REG_SZ 1
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

// WinSock error codes (WSAGetLastError).
#define WSAEFAULT 10014
#define WSAEINPROGRESS 10036
#define WSAENOTSOCK 10038
#define WSAENETDOWN 10050
#define WSAECONNABORTED 10053
#define WSAETIMEDOUT 10060
#define WSAHOST_NOT_FOUND 11001

// Currency value: a 64-bit integer (Win32 scales it by 10000; callers here
// store and read it unscaled).
typedef union tagCY {
  struct {
    DWORD Lo;
    INT Hi;
  };
  LONGLONG int64;
} CY;
