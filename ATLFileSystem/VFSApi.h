// The VFS calls: the Win32 file calls with a time-out and a socket cache
// added. Every file on this platform is local, so the time-out is at most
// stored and the socket cache is never used. Results are Win32-style with the
// reason in GetLastError.
#pragma once

#include "ATLFileSystem/VFSHandle.h"
#include "CommonL/FileApi.h"
#include "CommonL/FindFile.h"
#include "CommonL/WinTypes.h"

// A creation flag of VFSCreateFile: writes go through a 64 KiB buffer.
#define VFS_FLAG_DIRECT_WRITE_BUFFER 1u

// Files.
HANDLE VFSCreateFile(const char* path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                     DWORD creation, DWORD flags, HANDLE templateFile, long timeout = 0,
                     CSimpleSocket** sockets = nullptr);
// A handle with a write-behind chain goes to the cache manager, which writes
// and closes it later. A buffered tail is written padded to 4096 bytes.
int VFSCloseHandle(HANDLE handle, long timeout = 0, CSimpleSocket** sockets = nullptr);
int VFSReadFile(HANDLE handle, void* buffer, DWORD size, DWORD* read, LPOVERLAPPED overlapped, long timeout = 0,
                CSimpleSocket** sockets = nullptr);
int VFSReadFileEx(HANDLE handle, LARGE_INTEGER offset, LARGE_INTEGER* newPosition, DWORD moveMethod, void* buffer,
                  DWORD size, DWORD* read, LPOVERLAPPED overlapped, long timeout = 0,
                  CSimpleSocket** sockets = nullptr);
// Reads like VFSReadFileEx, adds the bytes read to *checksum (when given) and
// replaces the count by what MPEGEditFrame leaves of the frame.
int VFSReadTolmarFrame(HANDLE handle, LARGE_INTEGER offset, LARGE_INTEGER* newPosition, DWORD moveMethod,
                       void* buffer, DWORD size, DWORD* read, LPOVERLAPPED overlapped, long unused,
                       unsigned* checksum, long editArgument, long timeout = 0, CSimpleSocket** sockets = nullptr);
// A handle made by a subscribed thread writes to the write-behind cache.
int VFSWriteFile(HANDLE handle, const void* data, DWORD size, DWORD* written, LPOVERLAPPED overlapped,
                 long timeout = 0, CSimpleSocket** sockets = nullptr);
int VFSWriteFileDirect(HANDLE handle, const void* data, DWORD size, DWORD* written, LPOVERLAPPED overlapped,
                       long timeout = 0, CSimpleSocket** sockets = nullptr);
// Distances beyond the 32-bit signed range are refused ("exceeds 2GBytes").
int VFSSetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod,
                        long timeout = 0, CSimpleSocket** sockets = nullptr);
int VFSGetFileSizeEx(HANDLE handle, LARGE_INTEGER* size, long timeout = 0, CSimpleSocket** sockets = nullptr);
// The size's low half and 0 as the high half; 0xFFFFFFFF on failure.
DWORD VFSGetFileSize(HANDLE handle, DWORD* high, long timeout = 0, CSimpleSocket** sockets = nullptr);
int VFSFlushFileBuffers(HANDLE handle, long timeout = 0, CSimpleSocket** sockets = nullptr);
int VFSSetEndOfFile(HANDLE handle, long timeout = 0, CSimpleSocket** sockets = nullptr);
int VFSLockFile(HANDLE handle, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh,
                long timeout = 0, CSimpleSocket** sockets = nullptr);
int VFSUnlockFile(HANDLE handle, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh,
                  long timeout = 0, CSimpleSocket** sockets = nullptr);
int VFSGetFileTime(HANDLE handle, LPFILETIME creation, LPFILETIME access, LPFILETIME write, long timeout = 0,
                   CSimpleSocket** sockets = nullptr);

// Files by name.
int VFSCopyFile(const char* source, const char* target, int failIfExists, long timeout = 0,
                CSimpleSocket** sockets = nullptr);
int VFSDeleteFile(const char* path, long timeout = 0, CSimpleSocket** sockets = nullptr);
int VFSMoveFile(const char* from, const char* to, long timeout = 0, CSimpleSocket** sockets = nullptr);
DWORD VFSGetFileAttributes(const char* path, long timeout = 0, CSimpleSocket** sockets = nullptr);
int VFSSetFileAttributes(const char* path, DWORD attributes, long timeout = 0, CSimpleSocket** sockets = nullptr);
int VFSGetDiskFreeSpaceEx(const char* path, PULARGE_INTEGER freeForCaller, PULARGE_INTEGER total,
                          PULARGE_INTEGER totalFree, long timeout = 0, CSimpleSocket** sockets = nullptr);
DWORD VFSGetTempFileName(const char* directory, const char* prefix, DWORD unique, char* out, long timeout = 0,
                         CSimpleSocket** sockets = nullptr);
int VFSGetTempPath(DWORD size, char* out, long timeout = 0, CSimpleSocket** sockets = nullptr);
// Whether the path exists; the find data is not filled.
int VFSFileExists(const char* path, LPWIN32_FIND_DATA findData, long timeout = 0, CSimpleSocket** sockets = nullptr);
int VFSIsDriveWriteable(const char* path, int unused, long timeout = 0, CSimpleSocket** sockets = nullptr);
// Not available on this platform: logged, 0.
int VFSGetMountPoints(void* unused = nullptr);
int VFSGetMountPointFromFileName(const char* path);
// Not available on this platform: logged, 1.
int VFSSubscribeForMountPoint(void* unused = nullptr);

// Searches.
HANDLE VFSFindFirstFile(const char* pattern, LPWIN32_FIND_DATA findData, long timeout = 0,
                        CSimpleSocket** sockets = nullptr);
int VFSFindNextFile(HANDLE handle, LPWIN32_FIND_DATA findData, long timeout = 0, CSimpleSocket** sockets = nullptr);
int VFSFindClose(HANDLE handle, long timeout = 0, CSimpleSocket** sockets = nullptr);

// Directories. Creation makes every missing level with mode 0760.
int VFSDirExists(const char* path, long timeout = 0, CSimpleSocket** sockets = nullptr);
int VFSCreateDirectory(const char* path, LPSECURITY_ATTRIBUTES attributes, long timeout = 0,
                       CSimpleSocket** sockets = nullptr);
int VFSCreateNestedDirectory(const char* path, LPSECURITY_ATTRIBUTES attributes, long timeout = 0,
                             CSimpleSocket** sockets = nullptr);
// Queue a background removal job and return 1 at once: completion and errors
// are not reported. exclusions: names separated by ";" that stay.
int VFSRemoveDirectory(const char* path, int recursive, unsigned bytesPerSecond, HANDLE stopEvent, HANDLE* thread,
                       const char* exclusions, long timeout = 0, CSimpleSocket** sockets = nullptr);
int VFSDeleteFiles(const char* path, unsigned bytesPerSecond, HANDLE stopEvent, const char* exclusions,
                   long timeout = 0, CSimpleSocket** sockets = nullptr);

// The write-behind cache of the calling thread.
void VFSInitialize(int subscribe);
void VFSUninitialize();

// Names "||host/path" name a file on another machine. The host goes into
// host, a buffer of hostSize bytes, as a terminated text of at most 4094
// characters (cut to what the buffer holds); other names give an empty text.
void ExtractRemoteHost(const char* name, char* host, size_t hostSize);
// A heap copy of name (free it with free) after ExtractRemoteHost; NULL for NULL.
char* VFSGetNormalizedFileName(const char* name, char* host, size_t hostSize);
// Frees *block, then for size >= 1 allocates size + 1 zero bytes into it.
void VFSAllocate(int size, void** block);
