#include "CommonL/FileFind.h"

#include <unistd.h>

#include <cstdlib>

#include "CommonL/FindContext.h"
#include "CommonL/LastError.h"
#include "CommonL/Log.h"

namespace {

FindState* StateOf(HANDLE context) {
  return context ? GetFindState(static_cast<v_handle_t*>(context)) : nullptr;
}

// Read-only for this process: readable but not writable.
bool IsReadOnlyForUs(const char* path) { return access(path, R_OK) == 0 && access(path, W_OK) != 0; }

}  // namespace

CFileFind::CFileFind() : m_hContext(CreateFindContext()), m_pFoundInfo(nullptr) {}

CFileFind::~CFileFind() { Close(); }

void CFileFind::ReleaseSearch() {
  if (FindState* state = StateOf(m_hContext)) ReleaseMatches(state);
  free(m_pFoundInfo);
  m_pFoundInfo = nullptr;
}

void CFileFind::Close() {
  ReleaseSearch();
  if (m_hContext) DestroyFindContext(static_cast<v_handle_t*>(m_hContext));
  m_hContext = nullptr;
}

const WIN32_FIND_DATA* CFileFind::Current() const {
  if (!m_pFoundInfo || !CurrentMatch(StateOf(m_hContext))) {
    QUORL_IGNORED_ASSERT();
    return nullptr;
  }
  return m_pFoundInfo;
}

BOOL CFileFind::FindFile(LPCTSTR pattern, DWORD flags) {
  FindState* state = StateOf(m_hContext);
  if (!state) {
    QUORL_IGNORED_ASSERT();
    return FALSE;
  }
  ReleaseSearch();
  m_pFoundInfo = static_cast<WIN32_FIND_DATA*>(calloc(1, sizeof(WIN32_FIND_DATA)));
  const char* failure = m_pFoundInfo ? ExpandPattern(state, pattern) : "running out of memory";
  if (!failure) return TRUE;
  // An empty result is an ordinary answer for a search object.
  LOG_LEVEL(failure == kNoMatches ? LOGLEVEL_WARNING : LOGLEVEL_ERROR, "%s", failure);
  ReleaseSearch();
  return FALSE;
}

BOOL CFileFind::FindNextFile() {
  FindState* state = StateOf(m_hContext);
  if (!state || !state->matches || !m_pFoundInfo) {
    QUORL_IGNORED_ASSERT();
    return FALSE;
  }
  if (static_cast<size_t>(state->index + 1) <= state->matches->gl_pathc) ++state->index;
  const char* path = CurrentMatch(state);
  if (!path) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  if (!FillFindData(path, m_pFoundInfo)) return FALSE;
  if (IsReadOnlyForUs(path)) m_pFoundInfo->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  return TRUE;
}

CString CFileFind::GetFileName() const {
  const WIN32_FIND_DATA* found = Current();
  return found ? CString(found->cFileName) : CString();
}

CString CFileFind::GetFilePath() const {
  if (!Current()) return CString();
  return CString(CurrentMatch(StateOf(m_hContext)));
}

CString CFileFind::GetFileTitle() const {
  CString name = GetFileName();
  int dot = name.ReverseFind('.');
  if (dot <= 0 || name == "..") return name;
  return name.Left(dot);
}

CString CFileFind::GetFileURL() const {
  LOG_ASSERT("GetFileURL not implemented");
  return CString();
}

CString CFileFind::GetRoot() const {
  LOG_ASSERT("GetRoot not implemented");
  return CString();
}

BOOL CFileFind::GetLastWriteTime(FILETIME* time) const {
  LOG_ASSERT("GetLastWriteTime not implemented");
  return FALSE;
}

BOOL CFileFind::GetLastAccessTime(FILETIME* time) const {
  LOG_ASSERT("GetLastAccessTime not implemented");
  return FALSE;
}

BOOL CFileFind::GetCreationTime(FILETIME* time) const {
  LOG_ASSERT("GetCreationTime not implemented");
  return FALSE;
}

BOOL CFileFind::GetLastWriteTime(CTime& time) const {
  LOG_ASSERT("GetLastWriteTime not implemented");
  return FALSE;
}

BOOL CFileFind::GetLastAccessTime(CTime& time) const {
  LOG_ASSERT("GetLastAccessTime not implemented");
  return FALSE;
}

BOOL CFileFind::GetCreationTime(CTime& time) const {
  LOG_ASSERT("GetCreationTime not implemented");
  return FALSE;
}

BOOL CFileFind::MatchesMask(DWORD mask) const {
  LOG_ASSERT("MatchesMask not implemented");
  return FALSE;
}

BOOL CFileFind::IsDots() const {
  const WIN32_FIND_DATA* found = Current();
  if (!found || !(found->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return FALSE;
  CString name(found->cFileName);
  return name == "." || name == ".." ? TRUE : FALSE;
}

void CFileFind::CloseContext() {}

DWORD CFileFind::GetLength() const {
  const WIN32_FIND_DATA* found = Current();
  return found ? found->nFileSizeLow : 0;
}

BOOL CFileFind::IsDirectory() const {
  const WIN32_FIND_DATA* found = Current();
  return found && (found->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? TRUE : FALSE;
}

BOOL CFileFind::IsReadOnly() const {
  const WIN32_FIND_DATA* found = Current();
  return found && (found->dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? TRUE : FALSE;
}
