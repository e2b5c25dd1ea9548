// What CRegistry and CDvrRegistry share: one registry key (a root and a key
// path), the object's own settings-database connection and cache client, and
// the reading, writing and removal of values as typed text.
#pragma once

#include <ctime>

#include "Common/MemcachedClient.h"
#include "CommonL/CString.h"
#include "CommonL/Database.h"
#include "CommonL/WinTypes.h"

class CRegistryBase {
 public:
  virtual ~CRegistryBase();
  CRegistryBase(const CRegistryBase&) = delete;
  CRegistryBase& operator=(const CRegistryBase&) = delete;

  // Closes the current key and clears it.
  void CloseKey();

  // "hex(7):" with the bytes. 0 on success, 22 on failure.
  LONG WriteValue(const char* name, unsigned char* bytes, unsigned length);

  // Removal: 1 on success, 0 on failure (logged). Removing or clearing a key
  // empties the whole cache; removing a value drops its cache entry.
  int DeleteKey(const char* path);
  int DeleteValue(const char* name);
  int ClearKey();

  // Not available on this platform: logged, 0.
  int SaveKey(const char* file, LPSECURITY_ATTRIBUTES securityAttributes);
  int RestoreKey(const char* file, LPSECURITY_ATTRIBUTES securityAttributes);

  // The value's entry in the object's cache: "'hive','key path','name'".
  CString CacheKey(const char* name) const;
  // CacheRead answers 1 only for a non-empty value.
  int CacheRead(const CString& cacheKey, CString& value);
  int CacheWrite(const char* name, const char* value, time_t expiration);
  int CacheDelete(const char* name, time_t expiration);
  // On the object's own connection; keyValue receives the answer's key_value.
  long ExecuteSQL(const char* sql, CString* keyValue);

  HKEY GetCurrentKey() const { return m_hCurrentKey; }
  const CString& GetHiveName() const { return m_strHiveName; }
  const CString& GetKeyPath() const { return m_strKeyPath; }

 protected:
  CRegistryBase(const char* keyPath, DWORD options, HKEY root);

  // Moves to path ("\" appended when missing): 1 when the key exists. The
  // path is kept either way, so reads of an absent key give their defaults.
  int OpenPath(const CString& path, DWORD options, DWORD access);
  void SetKeyPath(const CString& path) { m_strKeyPath = path; }

  // The stored value text of name; the statement carries the caller's
  // default as typedDefault. Empty when nothing could be read (logged as
  // "<reader> Failed:<statement>" without the default).
  CString ReadValueText(const char* name, const CString& typedDefault, const char* reader);
  // The value's number for "dword:" text, and for "string:" text when
  // acceptString; otherwise logged by name and defaultValue.
  DWORD ValueAsNumber(const char* name, const CString& text, bool acceptString, DWORD defaultValue);
  // The statement on the object's connection; a failure is logged as
  // "<caller> Failed:<statement>".
  int RunStatement(const char* caller, const CString& sql, CString* answer);
  // storedText goes to the database, cachedText to the cache. 0 or 22.
  LONG WriteValueText(const char* name, const CString& storedText, const CString& cachedText);

 private:
  HKEY m_hCurrentKey = nullptr;
  CString m_strHiveName;
  CString m_strKeyPath;
  HKEY m_hRoot = nullptr;
  CDatabase m_oDatabase;
  CMemcachedClient m_oCache;
};
