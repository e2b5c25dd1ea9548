// One file of the metadata log: gzip members appended document by document.
// Every document is flushed to the file as it is written, so the file can be
// read up to the last whole document while it is open and after a crash. A
// write that fails (a full disk) is cut back to the last whole document and
// the member is closed, so later documents, appended as a new member, stay
// readable.
#pragma once

#include <sys/types.h>
#include <zlib.h>

#include "CommonL/CString.h"

class MetadataLogFile {
 public:
  MetadataLogFile() = default;
  ~MetadataLogFile() { Close(); }
  MetadataLogFile(const MetadataLogFile&) = delete;
  MetadataLogFile& operator=(const MetadataLogFile&) = delete;

  // Appends the document to the file of that name, closing another one that
  // is open. false when it was not stored; a failure is logged once per file
  // and the next document tries again.
  bool Append(const CString& name, const CString& document);
  // The name goes too: the next document opens its file again.
  void Close();

 private:
  bool Open();
  bool Write(const CString& document);
  // Once per file.
  void LogFailure(const char* call, const char* reason);
  // Closes the file after a failed call and keeps what it held up to the last
  // whole document.
  void Fail(const char* call, const char* reason);
  // Cuts the file back after a failure and ends its member; true when
  // nothing is left to mend.
  bool EndOpenMember();

  CString m_name;
  gzFile m_file = nullptr;
  // The whole documents of the member being written: where it ends in the
  // file, and their check sum and length for the member's trailer.
  off_t m_wholeSize = 0;
  uLong m_crc = 0;
  uLong m_length = 0;
  // The file must be cut back to m_wholeSize (and its member ended) before
  // anything else is appended.
  bool m_cutPending = false;
  CString m_failureLoggedFor;
};
