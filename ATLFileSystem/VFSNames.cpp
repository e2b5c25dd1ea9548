// File names of the VFS: the remote-host prefix "||host/" and heap copies.
#include <cstdlib>
#include <cstring>

#include "ATLFileSystem/VFSApi.h"
#include "CommonL/Log.h"

namespace {
// Caps the host regardless of hostSize.
constexpr size_t kMaxHostLength = 4094;
}

// For "||srv/x" the host is "srv". A null name, or one without the "||" prefix, gives an empty
// host; with no slash, the rest of the name up to the caps is taken.
void ExtractRemoteHost(const char* name, char* host, size_t hostSize) {
  if (!host || hostSize == 0) return;
  size_t length = 0;
  if (name && strncmp(name, "||", 2) == 0) {
    length = strcspn(name + 2, "/");
    if (length > kMaxHostLength) length = kMaxHostLength;
    if (length > hostSize - 1) length = hostSize - 1;
    memcpy(host, name + 2, length);
  }
  host[length] = '\0';
}

char* VFSGetNormalizedFileName(const char* name, char* host, size_t hostSize) {
  if (!name) return nullptr;
  ExtractRemoteHost(name, host, hostSize);
  size_t length = strlen(name);
  void* copy = nullptr;
  // An empty name still gets its own empty string.
  VFSAllocate(length ? static_cast<int>(length) : 1, &copy);
  if (copy) memcpy(copy, name, length);
  return static_cast<char*>(copy);
}

// Any block already held is freed first; a size below 1 leaves it null, otherwise size + 1 zeroed
// bytes are allocated.
void VFSAllocate(int size, void** block) {
  if (!block) return;
  free(*block);
  *block = nullptr;
  if (size < 1) return;
  *block = calloc(static_cast<size_t>(size) + 1, 1);
  if (!*block) LOG_ASSERT("No memo");
}
