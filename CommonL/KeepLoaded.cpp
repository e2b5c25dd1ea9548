// Two libraries we link keep process-wide state that they never give back:
// libsystemd its socket to the journal, unixODBC its cache of the ODBC
// settings. Unloaded together with this library, each host reload would leave
// that state behind once more (a descriptor and some heap per reload); kept
// loaded, the next load of this library finds and reuses it.
#include <dlfcn.h>

#include <systemd/sd-journal.h>

#include "CommonL/ODBC.h"

namespace {

// The library that defines the symbol stays mapped until the process ends. It
// is loaded already (as our dependency): the call only marks it.
void KeepLoaded(const void* symbol) {
  Dl_info info;
  if (dladdr(symbol, &info) && info.dli_fname) dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

struct KeepStatefulLibrariesLoaded {
  KeepStatefulLibrariesLoaded() {
    KeepLoaded(reinterpret_cast<const void*>(&sd_journal_sendv));
    KeepLoaded(reinterpret_cast<const void*>(&SQLAllocHandle));
  }
} g_keepStatefulLibrariesLoaded;

}  // namespace
