// One file of the metadata log: gzip members appended document by document.
// Every document is flushed to the file as it is written, so the file can be
// read up to the last whole document while it is open and after a crash. A
// write that fails (a full disk) is cut back to the last whole document and
// the member is ended, so later documents, appended as a new member, stay
// readable; an end that cannot be written yet is tried again with later
// documents, on the file left at the name only: whatever has taken its name
// since is left as it is. A file found with a member that has no end (its
// writer was killed) is mended the same way before anything is appended to
// it. Whatever else sits at a minute's name (a damaged or unreadable file, one
// with no whole document to keep, a symbolic link, a hard link, a FIFO, a
// folder) is kept under a free name beside it, untouched, and the minute's
// documents go into a new file; when it cannot be moved, the minute's
// documents are refused without looking at it again.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "CommonL/CString.h"
#include "ExternalAnalytics/MetadataLogTail.h"

class MetadataLogFile {
 public:
  MetadataLogFile() = default;
  ~MetadataLogFile() { Close(); }
  MetadataLogFile(const MetadataLogFile&) = delete;
  MetadataLogFile& operator=(const MetadataLogFile&) = delete;

  // Appends the document to the file of that name, closing another one that
  // is open. false when it was not stored; a failure is logged once per file
  // and the next document tries again, unless the minute's name holds what
  // cannot be moved aside.
  bool Append(const CString& name, const CString& document);
  // The name goes too: the next document opens its file again.
  void Close();

 private:
  // A file as the file system knows it, whatever its name: a member's end is
  // owed to the file, not to the name.
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool Of(const struct stat& st) const { return st.st_dev == device && st.st_ino == inode; }
  };

  struct UnendedFile {
    CString name;
    FileIdentity file;
    MetadataLogCut whole;
  };

  enum Verdict { kUsable, kRefused, kFailed };

  bool Open();
  // The minute's regular file opened for appending, its last member ended;
  // -1 (logged) when it cannot be had.
  int OpenRegularFile();
  // Whether the file found on fd takes documents, after making a member
  // that an earlier writer left open end; refused says why not.
  Verdict CheckFoundFile(int fd, std::string& refused);
  // Keeps what sits at the name under a free name beside it, so this
  // minute's documents go into a file that reads.
  bool SetAside(const std::string& reason);
  bool Write(const CString& document);
  // true the first time for this file: failures are said once per file.
  bool FirstFailure();
  void LogFailure(const char* call, const char* reason);
  // Closes the file after a failed call and keeps what it held up to the last
  // whole document.
  void Fail(const char* call, const char* reason);
  // Cuts the file back after a failure and ends its member; true when
  // nothing is left to mend.
  bool EndOpenMember();
  // Ends the member of the file left at name after its whole documents;
  // true when nothing is left to mend there, also when another file has
  // taken the name (said, and left as it is).
  static bool EndMember(const CString& name, const FileIdentity& file, const MetadataLogCut& whole);
  // Files closed before their member could be ended.
  void KeepUnended();
  void EndUnendedFiles();
  void TakeOverUnended();

  CString m_name;
  gzFile m_file = nullptr;
  // The whole documents of the member being written: where they end in the
  // file, and their check sum and length for the member's trailer.
  MetadataLogCut m_whole;
  // The file must be cut back to m_whole (and its member ended) before
  // anything else is appended.
  bool m_cutPending = false;
  // The file at the name when it was last opened: the one being written.
  FileIdentity m_identity;
  // That file, as found on disk, has been mended when it needed it.
  bool m_found = false;
  // What sits at the name is no log and could not be moved aside: the
  // minute's documents are refused until the name changes.
  bool m_nameRefused = false;
  std::vector<UnendedFile> m_unended;
  CString m_failureLoggedFor;
};
