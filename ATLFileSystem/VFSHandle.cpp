/*
 * Creates, checks and frees the records behind VFS handles. AllocateVFSHandle returns a zeroed
 * record with the magic set and the chain mutex initialised. Handle calls pass their handle
 * through CheckVFSHandle, which accepts only a record carrying that magic, and FreeVFSHandle
 * releases the chain, buffer and mutex and clears the magic before freeing.
 */
#include "ATLFileSystem/VFSHandle.h"

#include <cstdlib>
#include <cstring>

#include "ATLFileSystem/VFSCacheEntry.h"
#include "CommonL/LastError.h"
#include "CommonL/Log.h"

bool FitsVFSPath(const char* path) {
  // strnlen stops at VFS_PATH_SIZE, so an unterminated path is not scanned past it; 4095
  // characters plus the NUL still fit.
  if (strnlen(path, VFS_PATH_SIZE) < VFS_PATH_SIZE) return true;
  LOG_ERROR("path too long");
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

VFSHANDLE* AllocateVFSHandle(long timeout) {
  auto* handle = static_cast<VFSHANDLE*>(calloc(1, sizeof(VFSHANDLE)));
  if (!handle) {
    LOG_ERROR("no memo");
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  handle->dwMagic = VFS_HANDLE_MAGIC;
  handle->lTimeout = timeout;
  InitializeCriticalSection(&handle->csChain);
  return handle;
}

void FreeVFSHandle(VFSHANDLE* handle) {
  if (!handle) return;
  CVFSCacheEntry::DeleteChain(handle->pCacheHead);
  free(handle->pDirectBuffer);
  DeleteCriticalSection(&handle->csChain);
  // A stale pointer to a freed record must not pass the magic test by chance.
  handle->dwMagic = 0;
  free(handle);
}

VFSHANDLE* CheckVFSHandle(HANDLE handle, const char* function) {
  auto* record = static_cast<VFSHANDLE*>(handle);
  if (record && record->dwMagic == VFS_HANDLE_MAGIC) return record;
  LogOutputLevel(LOGLEVEL_ERROR, __FILE__, __LINE__, function, "bad handle");
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}
