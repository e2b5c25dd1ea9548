#include "CommonL/FindContext.h"

#include <string.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "CommonL/FileTime.h"
#include "CommonL/Log.h"

namespace {

// A search record survives CloseHandle: only FindClose may free it.
BOOL KeepFindRecord(v_handle_t* handle, bool* keepRecord) {
  *keepRecord = true;
  return FALSE;
}

const HandleOps kFindOps = {KeepFindRecord, nullptr, false, nullptr};

struct RegisterFindOps {
  RegisterFindOps() { RegisterHandleOps(V_HANDLE_FIND, &kFindOps); }
} g_registerFindOps;

const char* ExpansionFailure(int result) {
  switch (result) {
    case GLOB_NOSPACE: return "running out of memory";
    case GLOB_ABORTED: return "a read error";
    case GLOB_NOMATCH: return kNoMatches;
    default: return "Unknown error";
  }
}

// Win32 reads a last name of "*.*" as every name, with or without a dot;
// glob would want a dot in it.
std::string Win32Pattern(LPCSTR pattern) {
  std::string text(pattern);
  size_t slash = text.rfind('/');
  size_t name = slash == std::string::npos ? 0 : slash + 1;
  if (text.compare(name, std::string::npos, "*.*") == 0) text.erase(name + 1);
  return text;
}

}  // namespace

const char* const kNoMatches = "no found matches.";

v_handle_t* CreateFindContext() {
  v_handle_t* context = CreateHandleL(V_HANDLE_FIND);
  if (!context) return nullptr;
  auto* state = static_cast<FindState*>(calloc(1, sizeof(FindState)));
  if (!state) {
    LOG_ERROR("no memo");
    FreeHandleRecord(context);
    return nullptr;
  }
  state->index = -1;
  context->u.state = state;
  return context;
}

FindState* GetFindState(v_handle_t* context) { return static_cast<FindState*>(context->u.state); }

void ReleaseMatches(FindState* state) {
  if (!state->matches) return;
  globfree(state->matches);
  free(state->matches);
  state->matches = nullptr;
  state->index = -1;
}

void DestroyFindContext(v_handle_t* context) {
  FindState* state = GetFindState(context);
  if (state) {
    ReleaseMatches(state);
    free(state);
  }
  FreeHandleRecord(context);
}

const char* ExpandPattern(FindState* state, LPCSTR pattern) {
  ReleaseMatches(state);
  if (!pattern) return "Unknown error";
  auto* matches = static_cast<glob_t*>(calloc(1, sizeof(glob_t)));
  if (!matches) return "running out of memory";
  int result = glob(Win32Pattern(pattern).c_str(), GLOB_TILDE, nullptr, matches);
  if (result != 0 || matches->gl_pathc == 0) {
    const char* failure = result != 0 ? ExpansionFailure(result) : "Unknown error";
    globfree(matches);
    free(matches);
    return failure;
  }
  state->matches = matches;
  state->index = -1;
  return nullptr;
}

bool FillFindData(const char* path, LPWIN32_FIND_DATA findData) {
  struct stat status;
  if (stat(path, &status) != 0) {
    LOG_ERROR("stat fail for %s", path);
    return false;
  }
  memset(findData, 0, sizeof *findData);
  if (S_ISDIR(status.st_mode)) findData->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  else if (S_ISREG(status.st_mode)) findData->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  PosixTimeToWin(&status.st_ctim, &findData->ftCreationTime);
  PosixTimeToWin(&status.st_atim, &findData->ftLastAccessTime);
  PosixTimeToWin(&status.st_ctim, &findData->ftLastWriteTime);
  ULONGLONG size = static_cast<ULONGLONG>(status.st_size);
  findData->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  findData->nFileSizeLow = static_cast<DWORD>(size);
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  strncpy(findData->cFileName, name, sizeof findData->cFileName - 1);
  return true;
}

const char* CurrentMatch(const FindState* state) {
  if (!state || !state->matches || state->index < 0) return nullptr;
  if (static_cast<size_t>(state->index) >= state->matches->gl_pathc) return nullptr;
  return state->matches->gl_pathv[state->index];
}
