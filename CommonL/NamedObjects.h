// The process-wide dictionaries of named events and mutexes. One lock,
// dic_mutex, covers the dictionaries and the reference counts of named objects,
// so opening a name and closing its last reference cannot race.
#pragma once

#include <functional>

#include "CommonL/Handle.h"

enum NamedDictionary { EVENTS_DIC, GLOBAL_EVENTS_DIC, MUTEXES_DIC };

struct CDicEntry {
  const char* name;  // the handle's own copy of its name
  void* handle;
};

// Called with dic_mutex held. A NULL name is logged and matches nothing.
HANDLE _dic_find(const char* name, NamedDictionary dictionary);
int _dic_insert(const char* name, HANDLE handle, NamedDictionary dictionary);
void _dic_remove(const char* name, NamedDictionary dictionary);

// Returns the object of that name with one more reference (last error 183), or
// makes one with create() and enters it (reference count 2: the dictionary holds
// one). On a lock failure: logged, last error 21, NULL.
HANDLE OpenOrCreateNamed(const char* name, NamedDictionary dictionary,
                         const std::function<v_handle_t*()>& create);

// The dictionary a named event or mutex lives in.
NamedDictionary DictionaryOf(const v_handle_t* handle);

// Drops one reference of a named object under dic_mutex and returns the count
// left. At 0 the name has already left its dictionary, so no other thread can
// open it while the caller destroys the object. When the lock cannot be taken
// nothing changes and 1 is returned.
int ReleaseNamedReference(v_handle_t* handle);

// Runs action(handle or NULL) on the named object with dic_mutex held; false
// when the lock could not be taken.
bool WithNamedObject(const char* name, NamedDictionary dictionary, const std::function<void(HANDLE)>& action);
