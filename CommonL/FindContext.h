// The search record behind find handles and CFileFind: the expanded pattern
// and the index of the current match.
#pragma once

#include <glob.h>

#include "CommonL/FindFile.h"
#include "CommonL/Handle.h"

struct FindState {
  glob_t* matches;  // NULL until a pattern is expanded
  int index;        // of the current match; -1 before the first
};

// A type-3 record with an empty state; NULL (logged) when out of memory.
v_handle_t* CreateFindContext();
FindState* GetFindState(v_handle_t* context);
void ReleaseMatches(FindState* state);
// Releases the matches, the state and the record.
void DestroyFindContext(v_handle_t* context);

extern const char* const kNoMatches;

// Expands the pattern into state (tilde expansion on, leading dots not matched
// by wildcards; a last name of "*.*" matches names without a dot too). NULL on success, else the failure's message.
const char* ExpandPattern(FindState* state, LPCSTR pattern);

// Fills findData from the path's status (links followed); logs "stat fail"
// and returns false when the path cannot be examined.
bool FillFindData(const char* path, LPWIN32_FIND_DATA findData);

// The path of the current match, or NULL when there is none.
const char* CurrentMatch(const FindState* state);
