// Win32 calls with no counterpart on Linux: window messages, COM, variants,
// waitable timers, mapped views and Windows version checks. They succeed or
// fail at once, without effect.
#pragma once

#include "CommonL/WinTypes.h"

class CString;

typedef DWORD LCID;
typedef DWORD LCTYPE;
typedef UINT_PTR DWORD_PTR;
typedef DWORD_PTR* PDWORD_PTR;
typedef unsigned short VARTYPE;

typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    PVOID byref;
  };
} VARIANT;

typedef struct _SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

typedef void (*PTIMERAPCROUTINE)(LPVOID argument, DWORD timerLow, DWORD timerHigh);

#define SMTO_ABORTIFHUNG 0x0002

// Nothing happens.
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();
HRESULT VariantClear(VARIANT* variant);
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);
void GetSystemInfo(LPSYSTEM_INFO info);

// Window messages are delivered nowhere: 0, and *result is not written.
LRESULT SendMessageTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                           PDWORD_PTR result);
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// 0 / FALSE / NULL; nothing is written.
DWORD GetVersion();
int GetLocaleInfo(LCID locale, LCTYPE type, LPSTR data, int size);
BOOL AfxExtractSubString(CString& result, LPCSTR fullString, int index, char separator);
BOOL UnmapViewOfFile(LPCVOID base);
HANDLE CreateWaitableTimer(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, LPCSTR name);
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG period, PTIMERAPCROUTINE completion,
                      LPVOID argument, BOOL resume);
BOOL IsBadWritePtr(LPVOID pointer, UINT_PTR size);

// Not implemented here: logged, 0.
DWORD GetDllVersion(LPCSTR dllName);
BOOL ReadStringFromBuf(LPCSTR buffer, int length, int& position, CString& text);
BOOL FolderExists(LPCSTR path);
BOOL ExecuteFile(LPCSTR file, LPCSTR parameters);

BOOL IsWindows2000OrNewer();
BOOL IsWindowsXPOrNewer();
BOOL IsWindowsVistaOrNewer();
BOOL IsWindows7OrNewer();
BOOL IsWindows64BitProcess();
DWORD GetProcessMemoryLimitKB();

// Waits for any of the handles (WaitForMultipleObjects); there are no window
// messages to pump.
DWORD PeekAndPumpMsgWithTimeout(const HANDLE* handles, DWORD count, DWORD milliseconds);
