// The host's side of libQUORLExternalAnalyticsClient.so: the library loaded
// with dlopen, as the recorder loads it, and every exported function looked up
// by name. Nothing is linked against the library.
#pragma once

#include <dlfcn.h>

#include <string>

#include "ExternalAnalytics/QUORLExternalAnalyticsClient.h"

// Loads a shared library at runtime and fills one function-pointer member per exported function,
// so the library's API is called through this object rather than linked. The constructor opens the
// library, then resolves every name in the QUORL_HOST_FUNCTIONS list with dlsym, keeping the first
// failure as the error that Usable and Error report. The pointers point into the loaded library,
// so they are only callable between a successful load and Close. Each property here expands to a
// getter and a setter, e.g. HTTPPort gives the get_HTTPPort and put_HTTPPort entries.
#define QUORL_HOST_PROPERTY(X, name) X(CExternalAnalyticsClient__get_##name) X(CExternalAnalyticsClient__put_##name)

// Every exported function, in the header's order.
#define QUORL_HOST_FUNCTIONS(X)                                                                                \
  X(CExternalAnalyticsClient__new) X(CExternalAnalyticsClient__delete) X(CExternalAnalyticsClient__ReleaseMemory) \
  X(CExternalAnalyticsClient__Initialize) X(CExternalAnalyticsClient__AddRuleMapping)                          \
  X(CExternalAnalyticsClient__StartEventListener) X(CExternalAnalyticsClient__StopEventListener)                \
  X(CExternalAnalyticsClient__IsEventListenerRunning) X(CExternalAnalyticsClient__IsReceivingEvents)            \
  X(CExternalAnalyticsClient__IsRecoveringCounterData) X(CExternalAnalyticsClient__GetNotificationData)         \
  X(CExternalAnalyticsClient__GetRules) X(CExternalAnalyticsClient__StartVideoPlayer)                           \
  X(CExternalAnalyticsClient__StopVideoPlayer)                                                                 \
  QUORL_HOST_PROPERTY(X, UseUserSettings) QUORL_HOST_PROPERTY(X, AlarmEventSendDelay)                           \
  QUORL_HOST_PROPERTY(X, DeviceType) QUORL_HOST_PROPERTY(X, QuorlCameraNumber) QUORL_HOST_PROPERTY(X, HTTPPort) \
  QUORL_HOST_PROPERTY(X, HTTPSPort) QUORL_HOST_PROPERTY(X, UseHTTPS) QUORL_HOST_PROPERTY(X, Username)            \
  QUORL_HOST_PROPERTY(X, Password) QUORL_HOST_PROPERTY(X, CollectCounters)                                      \
  QUORL_HOST_PROPERTY(X, CollectStatistics) QUORL_HOST_PROPERTY(X, CollectedDataIsPrivate)                      \
  QUORL_HOST_PROPERTY(X, DiagnosticMode) QUORL_HOST_PROPERTY(X, DataURL)                                        \
  QUORL_HOST_PROPERTY(X, DisplayCountersInQuorl)                                                                \
  X(CScavenger__new) X(CScavenger__delete) X(CScavenger__ReleaseMemory) X(CScavenger__Start) X(CScavenger__Stop)

class AnalyticsLibrary {
 public:
  // RTLD_NOW binds all of the library's undefined symbols during dlopen, so a missing dependency
  // fails here instead of at the first call; RTLD_LOCAL keeps its symbols out of later global
  // lookups.
  explicit AnalyticsLibrary(const char* path) : m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (!m_handle) m_error = dlerror();
// decltype(&::name) takes the exact signature from the header's global declaration, which the
// same-named member would otherwise shadow, while #name supplies the string passed to dlsym.
#define QUORL_RESOLVE(name) name = Resolve<decltype(&::name)>(#name);
    QUORL_HOST_FUNCTIONS(QUORL_RESOLVE)
#undef QUORL_RESOLVE
  }
  ~AnalyticsLibrary() { Close(); }
  AnalyticsLibrary(const AnalyticsLibrary&) = delete;
  AnalyticsLibrary& operator=(const AnalyticsLibrary&) = delete;

  // Loaded, with every function found; otherwise Error() says why.
  bool Usable() const { return m_handle && m_error.empty(); }
  const std::string& Error() const { return m_error; }
  // dlclose's result; 0 when nothing was loaded.
  int Close() {
    // Nulling the handle makes a second Close, including the destructor's, return 0 without
    // calling dlclose again.
    int result = m_handle ? dlclose(m_handle) : 0;
    m_handle = nullptr;
    return result;
  }

#define QUORL_MEMBER(name) decltype(&::name) name = nullptr;
  QUORL_HOST_FUNCTIONS(QUORL_MEMBER)
#undef QUORL_MEMBER

 private:
  template <class F>
  F Resolve(const char* name) {
    F function = m_handle ? reinterpret_cast<F>(dlsym(m_handle, name)) : nullptr;
    // Only the first missing name is recorded, but resolution continues, so the other members are
    // still filled.
    if (m_handle && !function && m_error.empty()) m_error = std::string(name) + " is missing";
    return function;
  }

  void* m_handle;
  std::string m_error;
};
