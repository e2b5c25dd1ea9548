/*
 * Adds or drops a trailing separator on directory and registry key paths, and never changes an
 * empty one.
 */
#include "Common/PathSlashes.h"

namespace {

char LastChar(const CString& text) { return text.IsEmpty() ? '\0' : text[text.GetLength() - 1]; }

void EnsureTrailing(CString& path, char separator) {
  if (!path.IsEmpty() && LastChar(path) != separator) path += separator;
}

}  // namespace

void AppendTrailingSlash(CString& path) {
  // A trailing backslash becomes "/" first, so a path ending "dir\" gives "dir/" and no second
  // separator is added.
  if (LastChar(path) == '\\') path.SetAt(path.GetLength() - 1, '/');
  EnsureTrailing(path, '/');
}

void AppendTrailingBackslash(CString& path) { EnsureTrailing(path, '/'); }

void AppendRegistryBackslash(CString& keyPath) { EnsureTrailing(keyPath, '\\'); }

void RemoveTrailingBackslash(CString& path) {
  if (LastChar(path) == '/') path = path.Left(path.GetLength() - 1);
}
