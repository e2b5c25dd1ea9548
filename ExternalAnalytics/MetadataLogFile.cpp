#include "ExternalAnalytics/MetadataLogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CommonL/Log.h"

namespace {

// What ends a deflate stream after a sync flush (an empty final stored block),
// then the gzip trailer: the check sum and length of the member's data.
bool AppendMemberEnd(const char* path, uLong crc, uLong length) {
  unsigned char end[13] = {0x01, 0x00, 0x00, 0xff, 0xff};
  for (int i = 0; i < 4; ++i) {
    end[5 + i] = static_cast<unsigned char>(crc >> (8 * i));
    end[9 + i] = static_cast<unsigned char>(length >> (8 * i));
  }
  int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  bool written = write(fd, end, sizeof end) == static_cast<ssize_t>(sizeof end);
  return close(fd) == 0 && written;
}

}  // namespace

bool MetadataLogFile::Append(const CString& name, const CString& document) {
  if (name != m_name) {
    Close();
    m_name = name;
  }
  if (!m_file && !Open()) return false;
  return Write(document);
}

void MetadataLogFile::Close() {
  if (m_file) {
    gzFile file = m_file;
    m_file = nullptr;
    if (gzclose(file) != Z_OK) {
      LogFailure("gzclose", strerror(errno));
      m_cutPending = true;
    }
  }
  // The file's last chance to end well; it is readable up to its last whole
  // document in any case.
  EndOpenMember();
  m_cutPending = false;
  m_length = 0;
  m_name.Empty();
}

bool MetadataLogFile::Open() {
  // A member cut short by a failure is ended first, or the new one could not
  // be read after it.
  if (!EndOpenMember()) return false;
  // "e": the recorder's programs must not inherit the file.
  m_file = gzopen(m_name, "a9e");
  if (!m_file) {
    LogFailure("gzopen", strerror(errno));
    return false;
  }
  // Opened for appending, the file's offset is its end: where the member
  // starts.
  m_wholeSize = gzoffset(m_file);
  m_crc = crc32(0, nullptr, 0);
  m_length = 0;
  return true;
}

bool MetadataLogFile::Write(const CString& document) {
  unsigned length = static_cast<unsigned>(document.GetLength());
  if (length == 0) return true;
  const char* call = gzwrite(m_file, static_cast<const char*>(document), length) != static_cast<int>(length) ? "gzwrite"
                     : gzflush(m_file, Z_SYNC_FLUSH) != Z_OK                                                 ? "gzflush"
                                                                                                             : nullptr;
  z_off_t size = call ? -1 : gzoffset(m_file);
  if (size < 0) {
    int code = 0;
    Fail(call ? call : "gzoffset", gzerror(m_file, &code));
    return false;
  }
  m_crc = crc32(m_crc, reinterpret_cast<const Bytef*>(static_cast<const char*>(document)), length);
  m_length += length;
  m_wholeSize = size;
  return true;
}

void MetadataLogFile::LogFailure(const char* call, const char* reason) {
  if (m_failureLoggedFor == m_name) return;
  LOG_ERROR(
      "QUORL metadata log %s: %s failed (%s); the file keeps its "
      "documents up to the last whole one, the "
      "next document is tried again",
      static_cast<const char*>(m_name), call, reason);
  m_failureLoggedFor = m_name;
}

void MetadataLogFile::Fail(const char* call, const char* reason) {
  LogFailure(call, reason);
  if (m_file) {
    // What it still writes is cut off below.
    gzclose(m_file);
    m_file = nullptr;
  }
  m_cutPending = true;
  EndOpenMember();
}

bool MetadataLogFile::EndOpenMember() {
  if (!m_cutPending) return true;
  if (truncate(m_name, m_wholeSize) != 0) return false;
  // A member that holds no whole document is gone with the cut.
  if (m_length > 0 && !AppendMemberEnd(m_name, m_crc, m_length)) return false;
  m_cutPending = false;
  m_length = 0;
  return true;
}
