// The failure of a CVFSFile operation: the file's name and the operating
// system's error code. Thrown by pointer; the catcher deletes it.
#pragma once

#include <exception>

#include "CommonL/CString.h"

class CFileException : public std::exception {
 public:
  CFileException(long osError, const CString& fileName);
  ~CFileException() override = default;
  // The message text; empty for exceptions thrown by this layer.
  const char* what() const noexcept override;

  [[noreturn]] static void ThrowOsError(long error, CString fileName);

  CString m_strFileName;
  CString m_strMessage;
  long m_lOsError;
};
