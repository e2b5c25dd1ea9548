// The statement texts of the registry in the settings database and the cache
// keys of its answers. Every name and value goes in as a T-SQL string literal
// with its quotes doubled, so no setting can change what a statement does;
// texts without quotes come out exactly as the recorder's other programs
// write them, so cache entries are shared with them.
#pragma once

#include <initializer_list>

#include "CommonL/CString.h"

// "dbo.<procedure> 'a', 'b', ...".
CString RegistryProcedureCall(const char* procedure, std::initializer_list<const char*> arguments);
// "'a','b',...": the cache key of a key path (hive, path) or of a value
// (hive, path, value name).
CString RegistryCacheKey(std::initializer_list<const char*> parts);
// The number of stored values of the hive at or below the regulated path, as
// column key_value. LIKE wildcards in the path match only themselves.
CString RegistryKeyCountQuery(const char* hive, const char* regulatedPath);
