/*
 * Gives Linux bodies to Win32 calls the code base still makes. Most return a fixed success, zero,
 * FALSE or null at once. SendMessage logs a warning, the four NotImplemented users log an error
 * first, and PeekAndPumpMsgWithTimeout forwards to the wait layer.
 */
#include "CommonL/Win32Stubs.h"

#include "CommonL/Log.h"
#include "CommonL/Wait.h"

namespace {
// The file and line logged are this helper's own, so only the function name passed in tells
// callers apart. T(0) gives 0 for DWORD and FALSE for BOOL.
template <typename T>
T NotImplemented(const char* function) {
  LogOutputLevel(LOGLEVEL_ERROR, __FILE__, __LINE__, function, "Not Implemented");
  return T(0);
}
}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD) { return S_OK; }
HRESULT CoInitialize(LPVOID) { return S_OK; }
void CoUninitialize() {}
HRESULT VariantClear(VARIANT*) { return S_OK; }
HRESULT VariantCopy(VARIANT*, const VARIANT*) { return S_OK; }
void GetSystemInfo(LPSYSTEM_INFO) {}

LRESULT SendMessageTimeout(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR) { return 0; }

LRESULT SendMessage(HWND, UINT, WPARAM, LPARAM) {
  LOG_WARNING("Should not call this function");
  return 0;
}

DWORD GetVersion() { return 0; }
int GetLocaleInfo(LCID, LCTYPE, LPSTR, int) { return 0; }
BOOL AfxExtractSubString(CString&, LPCSTR, int, char) { return FALSE; }
BOOL UnmapViewOfFile(LPCVOID) { return FALSE; }
HANDLE CreateWaitableTimer(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR) { return nullptr; }
BOOL SetWaitableTimer(HANDLE, const LARGE_INTEGER*, LONG, PTIMERAPCROUTINE, LPVOID, BOOL) { return FALSE; }
// FALSE reports every pointer as writable.
BOOL IsBadWritePtr(LPVOID, UINT_PTR) { return FALSE; }

DWORD GetDllVersion(LPCSTR) { return NotImplemented<DWORD>(__FUNCTION__); }
BOOL ReadStringFromBuf(LPCSTR, int, int&, CString&) { return NotImplemented<BOOL>(__FUNCTION__); }
BOOL FolderExists(LPCSTR) { return NotImplemented<BOOL>(__FUNCTION__); }
BOOL ExecuteFile(LPCSTR, LPCSTR) { return NotImplemented<BOOL>(__FUNCTION__); }

// Every version check answers as if older than Windows 2000, while the process still claims to be
// 64-bit.
BOOL IsWindows2000OrNewer() { return FALSE; }
BOOL IsWindowsXPOrNewer() { return FALSE; }
BOOL IsWindowsVistaOrNewer() { return FALSE; }
BOOL IsWindows7OrNewer() { return FALSE; }
BOOL IsWindows64BitProcess() { return TRUE; }
// The limit is 0x40000000 KB, that is 2^30 KB.
DWORD GetProcessMemoryLimitKB() { return 0x40000000; }

// The handles come first and the count second here; they are swapped into WaitForMultipleObjects
// order.
DWORD PeekAndPumpMsgWithTimeout(const HANDLE* handles, DWORD count, DWORD milliseconds) {
  return WaitForMultipleObjects(count, handles, FALSE, milliseconds);
}
