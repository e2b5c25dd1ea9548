#include "ExternalAnalytics/MetadataLogFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CommonL/Log.h"

namespace {

// Files left without their member's end that are still tried again; beyond
// that the disk has stayed full for that many minutes.
constexpr size_t kMaxUnended = 16;

// How many damaged or foreign entries of one minute are kept beside its file.
constexpr int kMaxSetAside = 100;

// Whatever sits at a minute's name: a symbolic link is not followed and a
// FIFO or device does not block the open; only a regular file is used.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Failures of open that come from the entry at the name rather than from the
// system: such an entry is set aside.
const char* RefusingEntry(int error) {
  switch (error) {
    case ELOOP:
      return "a symbolic link";
    case EISDIR:
      return "a folder";
    case EACCES:
    case EPERM:
    case ENXIO:
    case ENODEV:
    case ETXTBSY:
      return strerror(error);
    default:
      return nullptr;
  }
}

// Only a regular file of one name is the library's own: through a hard link,
// cutting back and appending would change a file under another name.
const char* ForeignEntry(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return st.st_nlink > 1 ? "a file with other names (hard links)" : nullptr;
  mode_t mode = st.st_mode;
  return S_ISFIFO(mode) ? "a FIFO" : S_ISDIR(mode) ? "a folder" : S_ISSOCK(mode) ? "a socket" : "a device";
}

// zlib names a file opened on a descriptor "<fd:N>" in its error text; the
// message names the file already.
const char* GzipError(gzFile file) {
  int code = 0;
  const char* text = gzerror(file, &code);
  const char* reason = text[0] == '<' ? strstr(text, ">: ") : nullptr;
  return reason ? reason + 3 : text;
}

// The end owed to the file left at name is not written: what is there now
// is not that file alone. The file left may live on under another name; it
// reads up to its last whole document.
bool DropOwedEnd(const char* name, const char* why) {
  LOG_WARNING(
      "QUORL metadata log %s: the end its member is owed since a failed write is not written there (%s); what is "
      "at that name is left as it is",
      name, why);
  return true;
}

}  // namespace

bool MetadataLogFile::Append(const CString& name, const CString& document) {
  if (name != m_name) {
    Close();
    m_name = name;
    TakeOverUnended();
  } else {
    EndUnendedFiles();
  }
  if (!m_file && (m_nameRefused || !Open())) return false;
  return Write(document);
}

void MetadataLogFile::Close() {
  EndUnendedFiles();
  if (m_file) {
    gzFile file = m_file;
    m_file = nullptr;
    if (gzclose(file) != Z_OK) {
      LogFailure("gzclose", strerror(errno));
      m_cutPending = true;
    }
  }
  // Until its end is written the file reads up to its last whole document
  // and then fails; later documents try again.
  if (!EndOpenMember()) KeepUnended();
  m_cutPending = false;
  m_whole = MetadataLogCut();
  m_found = false;
  m_nameRefused = false;
  m_name.Empty();
}

bool MetadataLogFile::Open() {
  // A member cut short by a failure is ended first, or the new one could not
  // be read after it.
  if (!EndOpenMember()) return false;
  int fd = OpenRegularFile();
  if (fd < 0) return false;
  // The descriptor checked, not the name again: what sits there may change
  // meanwhile.
  m_file = gzdopen(fd, "a9");
  if (!m_file) {
    LogFailure("gzdopen", strerror(errno));
    close(fd);
    return false;
  }
  // Opened for appending, the file's offset is its end: where the member
  // starts.
  m_whole = MetadataLogCut();
  m_whole.size = gzoffset(m_file);
  return true;
}

int MetadataLogFile::OpenRegularFile() {
  // A second try, once the entry found at the name is set aside.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string refused;
    int fd = open(m_name, O_RDWR | O_CREAT | kOpenFlags, 0666);
    if (fd < 0) {
      const char* entry = RefusingEntry(errno);
      if (!entry) {
        LogFailure("open", strerror(errno));
        return -1;
      }
      refused = entry;
    } else {
      switch (CheckFoundFile(fd, refused)) {
        case kUsable:
          return fd;
        case kFailed:
          close(fd);
          return -1;
        case kRefused:
          close(fd);
          break;
      }
    }
    if (!SetAside(refused)) return -1;
  }
  LogFailure("open", "the name is taken again by what is no log file");
  return -1;
}

MetadataLogFile::Verdict MetadataLogFile::CheckFoundFile(int fd, std::string& refused) {
  struct stat st = {};
  if (fstat(fd, &st) != 0) {
    LogFailure("fstat", strerror(errno));
    return kFailed;
  }
  if (const char* foreign = ForeignEntry(st)) {
    refused = foreign;
    return kRefused;
  }
  // Another file at the name since it was examined is examined too.
  if (m_found && m_identity.Of(st)) return kUsable;
  m_found = false;
  m_identity = FileIdentity{st.st_dev, st.st_ino};
  MetadataLogTail tail = ExamineMetadataLog(fd);
  switch (tail.state) {
    case MetadataLogTail::kWhole:
      break;
    case MetadataLogTail::kDamaged:
    case MetadataLogTail::kUnreadable:
      refused = tail.reason;
      return kRefused;
    case MetadataLogTail::kCut:
      // Its writer died in its first document: nothing it reported stored
      // is in it, and cutting it back would empty what may be another's file.
      if (tail.cut.size == 0) {
        refused = "a gzip file cut short before its first whole document";
        return kRefused;
      }
      LOG_WARNING(
          "QUORL metadata log %s: its last member has no end (its writer stopped while writing it); "
          "cut back to its last whole document at byte %lld and ended there",
          static_cast<const char*>(m_name), static_cast<long long>(tail.cut.size));
      m_found = true;
      if (!EndMetadataLogMember(fd, tail.cut)) {
        // Tried again before the next document, on this file only.
        LogFailure("ending the member", strerror(errno));
        m_whole = tail.cut;
        m_cutPending = true;
        return kFailed;
      }
      break;
  }
  m_found = true;
  return kUsable;
}

bool MetadataLogFile::SetAside(const std::string& reason) {
  // Never over an entry kept earlier: a crash loop may damage a minute's
  // file more than once.
  CString aside = m_name + ".damaged";
  for (int n = 1; n <= kMaxSetAside; ++n) {
    if (renameat2(AT_FDCWD, m_name, AT_FDCWD, aside, RENAME_NOREPLACE) == 0) {
      LOG_ERROR(
          "QUORL metadata log %s is damaged or no log file (%s): kept as %s, this minute's documents go into a "
          "new file",
          static_cast<const char*>(m_name), reason.c_str(), static_cast<const char*>(aside));
      return true;
    }
    if (errno != EEXIST) break;
    aside.Format("%s.damaged.%d", static_cast<const char*>(m_name), n);
  }
  // Nothing sat at the name: the folder refused the new file.
  if (errno == ENOENT) {
    LogFailure("open", reason.c_str());
    return false;
  }
  const char* why = errno == EEXIST ? "every name for it is taken" : strerror(errno);
  // Examining it again would find the same: a file that inflates without end
  // would cost that time with every document of the minute.
  m_nameRefused = true;
  if (FirstFailure())
    LOG_ERROR(
        "QUORL metadata log %s is damaged or no log file (%s) and cannot be kept under another name (%s): "
        "documents of this minute are not stored, the next minute's file is tried",
        static_cast<const char*>(m_name), reason.c_str(), why);
  return false;
}

bool MetadataLogFile::Write(const CString& document) {
  unsigned length = static_cast<unsigned>(document.GetLength());
  if (length == 0) return true;
  const char* call = gzwrite(m_file, static_cast<const char*>(document), length) != static_cast<int>(length) ? "gzwrite"
                     : gzflush(m_file, Z_SYNC_FLUSH) != Z_OK                                                 ? "gzflush"
                                                                                                             : nullptr;
  z_off_t size = call ? -1 : gzoffset(m_file);
  if (size < 0) {
    Fail(call ? call : "gzoffset", GzipError(m_file));
    return false;
  }
  m_whole.crc = crc32(m_whole.crc, reinterpret_cast<const Bytef*>(static_cast<const char*>(document)), length);
  m_whole.length += length;
  m_whole.size = size;
  return true;
}

bool MetadataLogFile::FirstFailure() {
  if (m_failureLoggedFor == m_name) return false;
  m_failureLoggedFor = m_name;
  return true;
}

void MetadataLogFile::LogFailure(const char* call, const char* reason) {
  if (!FirstFailure()) return;
  LOG_ERROR(
      "QUORL metadata log %s: %s failed (%s); the file keeps its "
      "documents up to the last whole one, the "
      "next document is tried again",
      static_cast<const char*>(m_name), call, reason);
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
  if (!EndMember(m_name, m_identity, m_whole)) {
    LogFailure("ending the member", strerror(errno));
    return false;
  }
  m_cutPending = false;
  m_whole.length = 0;
  return true;
}

bool MetadataLogFile::EndMember(const CString& name, const FileIdentity& file, const MetadataLogCut& whole) {
  int fd = open(name, O_WRONLY | kOpenFlags);
  if (fd < 0) {
    const char* entry = errno == ENOENT ? "the file is gone from that name" : RefusingEntry(errno);
    // Other failures are the system's: tried again later.
    return entry ? DropOwedEnd(name, entry) : false;
  }
  struct stat st = {};
  bool ended = fstat(fd, &st) == 0;
  const char* other = !ended ? nullptr : !file.Of(st) ? "another file has taken its name" : ForeignEntry(st);
  if (other) {
    close(fd);
    return DropOwedEnd(name, other);
  }
  // A file left empty goes (an empty file is no gzip file).
  if (ended) ended = whole.size == 0 ? unlink(name) == 0 || errno == ENOENT : EndMetadataLogMember(fd, whole);
  int error = errno;
  bool closed = close(fd) == 0;
  if (!ended) errno = error;
  return ended && closed;
}

void MetadataLogFile::KeepUnended() {
  if (m_unended.size() == kMaxUnended) {
    LOG_ERROR("QUORL metadata log %s: its member is left without its end; it reads up to its last whole document",
              static_cast<const char*>(m_unended.front().name));
    m_unended.erase(m_unended.begin());
  }
  m_unended.push_back(UnendedFile{m_name, m_identity, m_whole});
}

void MetadataLogFile::EndUnendedFiles() {
  for (size_t i = 0; i < m_unended.size();) {
    if (EndMember(m_unended[i].name, m_unended[i].file, m_unended[i].whole))
      m_unended.erase(m_unended.begin() + static_cast<long>(i));
    else
      ++i;
  }
}

void MetadataLogFile::TakeOverUnended() {
  for (auto it = m_unended.begin(); it != m_unended.end(); ++it) {
    if (it->name != m_name) continue;
    m_whole = it->whole;
    m_identity = it->file;
    m_cutPending = true;
    m_found = true;
    m_unended.erase(it);
    return;
  }
}
