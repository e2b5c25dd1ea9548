#include "CommonL/SplitPath.h"

#include <cstring>
#include <initializer_list>

#include "CommonL/Log.h"

namespace {

struct Span {
  size_t start = 0;
  size_t length = 0;
};

struct PathParts {
  Span dir, fname, ext;
};

// The part from start to the end of a path of the given length.
Span Tail(size_t start, size_t length) { return {start, length - start}; }

PathParts Split(const char* path, size_t length) {
  PathParts parts;
  size_t i = length;
  while (i > 0 && path[i - 1] != '.' && path[i - 1] != '/') --i;
  if (i == 0) {  // neither "." nor "/"
    parts.fname = {0, length};
    return parts;
  }
  size_t found = i - 1;
  if (path[found] == '/') {
    parts.dir = {0, found + 1};
    // A path of "/" alone names the root as its file name as well.
    if (found + 1 < length) parts.fname = Tail(found + 1, length);
    else if (length == 1) parts.fname = {0, 1};
    return parts;
  }
  if (found == 0) {  // the path starts with its only dot
    parts.fname = {0, length};
    return parts;
  }
  if (path[found - 1] == '/') {  // a hidden name: no extension
    parts.dir = {0, found};
    parts.fname = Tail(found, length);
    return parts;
  }
  parts.ext = Tail(found + 1, length);
  size_t nameStart = found;
  while (nameStart > 0 && path[nameStart - 1] != '/') --nameStart;
  parts.dir = {0, nameStart};
  parts.fname = {nameStart, found - nameStart};
  return parts;
}

void Copy(char* out, const char* path, Span span) {
  if (out == nullptr) return;
  memcpy(out, path + span.start, span.length);
  out[span.length] = '\0';
}

bool Fits(const char* out, Span span, size_t room) { return out == nullptr || span.length < room; }

void Clear(char* out) {
  if (out != nullptr) out[0] = '\0';
}

}  // namespace

void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
  for (char* out : {drive, dir, fname, ext}) Clear(out);
  if (path == nullptr || path[0] == '\0') return;
  size_t length = strlen(path);
  PathParts parts = Split(path, length);
  if (!Fits(dir, parts.dir, _MAX_DIR) || !Fits(fname, parts.fname, _MAX_FNAME) || !Fits(ext, parts.ext, _MAX_EXT)) {
    QUORL_IGNORED_ASSERT();
    return;
  }
  Copy(dir, path, parts.dir);
  Copy(fname, path, parts.fname);
  Copy(ext, path, parts.ext);
}
