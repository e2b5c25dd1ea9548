// Trailing separators of directory paths ("/") and registry key paths ("\").
#pragma once

#include "CommonL/CString.h"

// Ensures one trailing "/"; a trailing backslash becomes "/". Empty stays empty.
void AppendTrailingSlash(CString& path);
// Ensures a trailing "/" (this platform's separator, whatever the name says).
void AppendTrailingBackslash(CString& path);
// Registry key paths keep the backslash.
void AppendRegistryBackslash(CString& keyPath);
// Removes one trailing "/".
void RemoveTrailingBackslash(CString& path);
