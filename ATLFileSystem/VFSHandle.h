// The record behind every VFS handle: the emulated file or find handle, the
// optional direct-write buffer and the write-behind chain of the file.
#pragma once

#include "CommonL/Locks.h"
#include "CommonL/WinTypes.h"

#define VFS_HANDLE_MAGIC 0x2D53A847u
#define VFS_PATH_SIZE 4096
#define VFS_DIRECT_BUFFER_SIZE 65536u

class CVFSCacheEntry;
class CSimpleSocket;

struct VFSHANDLE {
  HANDLE hFile;
  long lTimeout;
  long lOpenCount;
  char szReserved[VFS_PATH_SIZE];
  char szFileName[VFS_PATH_SIZE];
  CVFSCacheEntry* pCacheHead;
  BYTE* pDirectBuffer;
  unsigned dwDirectFill;
  int bCached;
  unsigned dwMagic;
  CRITICAL_SECTION csChain;
};

// True when path fits the layer's path buffers; otherwise logged, last error
// 87: a longer path is refused rather than cut to another file's name.
bool FitsVFSPath(const char* path);
// Zero-filled, magic set, chain mutex ready; NULL (logged) when out of memory.
VFSHANDLE* AllocateVFSHandle(long timeout);
// Frees the buffers, the chain, the mutex and the record; the emulated
// handle is not touched.
void FreeVFSHandle(VFSHANDLE* handle);
// The record when handle carries the magic; otherwise "bad handle" is logged
// under function's name, the last error becomes 6 and NULL comes back.
VFSHANDLE* CheckVFSHandle(HANDLE handle, const char* function);
