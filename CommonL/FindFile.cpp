#include "CommonL/FindFile.h"

#include "CommonL/FindContext.h"
#include "CommonL/LastError.h"
#include "CommonL/Log.h"

namespace {

FindState* CheckSearch(HANDLE search) {
  v_handle_t* record = CheckHandle(search, V_HANDLE_FIND, "bad handle");
  return record ? GetFindState(record) : nullptr;
}

}  // namespace

HANDLE FindFirstFile(LPCSTR pattern, LPWIN32_FIND_DATA findData) {
  if (!findData) {
    QUORL_IGNORED_ASSERT();
    return nullptr;
  }
  DWORD lastError = GetLastError();
  v_handle_t* context = CreateFindContext();
  if (!context) return nullptr;
  FindState* state = GetFindState(context);
  const char* failure = ExpandPattern(state, pattern);
  if (failure) LOG_ERROR("%s", failure);
  state->index = 0;
  if (failure || !FillFindData(CurrentMatch(state), findData)) {
    DestroyFindContext(context);
    SetLastError(lastError);
    return nullptr;
  }
  SetLastError(lastError);
  return context;
}

BOOL FindNextFile(HANDLE search, LPWIN32_FIND_DATA findData) {
  FindState* state = CheckSearch(search);
  if (!state) return FALSE;
  if (!findData || !state->matches) {
    QUORL_IGNORED_ASSERT();
    return FALSE;
  }
  if (static_cast<size_t>(state->index) < state->matches->gl_pathc) ++state->index;
  const char* path = CurrentMatch(state);
  if (!path) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return FillFindData(path, findData) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE search) {
  if (!CheckSearch(search)) return FALSE;
  DestroyFindContext(static_cast<v_handle_t*>(search));
  return TRUE;
}
