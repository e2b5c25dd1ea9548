/*
 * Builds CFileException from an OS error code and a file name; ThrowOsError throws a new heap
 * instance by pointer.
 */
#include "ATLFileSystem/FileException.h"

CFileException::CFileException(long osError, const CString& fileName)
    : m_strFileName(fileName), m_lOsError(osError) {}

const char* CFileException::what() const noexcept { return static_cast<const char*>(m_strMessage); }

void CFileException::ThrowOsError(long error, CString fileName) { throw new CFileException(error, fileName); }
