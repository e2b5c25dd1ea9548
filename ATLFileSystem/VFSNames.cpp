// File names of the VFS: the remote-host prefix "||host/" and heap copies.
#include <cstdlib>
#include <cstring>

#include "ATLFileSystem/VFSApi.h"
#include "CommonL/Log.h"

namespace {
constexpr size_t kMaxHostLength = 4094;
}

void ExtractRemoteHost(const char* name, char* host) {
  if (!name || !host || strncmp(name, "||", 2) != 0) return;
  const char* start = name + 2;
  size_t length = strcspn(start, "/");
  if (length > kMaxHostLength) length = kMaxHostLength;
  memcpy(host, start, length);
}

char* VFSGetNormalizedFileName(const char* name, char* host) {
  if (!name) return nullptr;
  ExtractRemoteHost(name, host);
  size_t length = strlen(name);
  void* copy = nullptr;
  // An empty name still gets its own empty string.
  VFSAllocate(length ? static_cast<int>(length) : 1, &copy);
  if (copy) memcpy(copy, name, length);
  return static_cast<char*>(copy);
}

void VFSAllocate(int size, void** block) {
  if (!block) return;
  free(*block);
  *block = nullptr;
  if (size < 1) return;
  *block = calloc(static_cast<size_t>(size) + 1, 1);
  if (!*block) LOG_ASSERT("No memo");
}
