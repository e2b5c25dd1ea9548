#include "CommonL/LibraryThread.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <utility>

#include "CommonL/Handle.h"
#include "CommonL/Log.h"
#include "CommonL/SystemSeam.h"

namespace {

// As the library's other workers.
constexpr size_t kStackSize = 0x200000;
const char kThreadName[] = "QUORL";

void* TakeLibraryReference() {
  Dl_info self;
  if (!dladdr(reinterpret_cast<void*>(&TakeLibraryReference), &self) || !self.dli_fname) return nullptr;
  return dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
}

// The reference goes with a thread-specific value whose destructor is the
// loader's own dlclose, which runs after the thread has left this library's
// code. Made once per load of the library, and deleted when it is unloaded,
// which no thread's reference allows while one runs.
class LibraryReferenceKey {
 public:
  LibraryReferenceKey() {
    auto release = reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(&dlclose));
    m_made = pthread_key_create(&m_key, release) == 0;
  }
  ~LibraryReferenceKey() {
    if (m_made) pthread_key_delete(m_key);
  }
  // Hands the reference to the calling thread; false when it cannot be.
  bool Hold(void* reference) { return m_made && pthread_setspecific(m_key, reference) == 0; }

 private:
  pthread_key_t m_key{};
  bool m_made = false;
};

LibraryReferenceKey g_referenceKey;

// Set as the library's unload begins. A reference taken from then on would
// not keep the library mapped: the loader unmaps it whatever its count once
// its finalizers have started. At dlclose a destructor function of default
// priority runs before every static object's destructor (those run from the
// compiler's own finalizer, the first in the list, which the loader walks
// backwards), so none of them can start a thread. At the process's exit the
// static objects go first; a thread they start ends with the process.
std::atomic<bool> g_unloading{false};
__attribute__((destructor)) void UnloadBegins() { g_unloading = true; }

// Counted from before a thread is made until its body and all it held are
// gone: a static object destroyed while none runs is reached by none.
std::atomic<int> g_running{0};

struct Start {
  std::function<void()> body;
  void* libraryReference;
};

void* Run(void* context) {
  PopulateThreadHandle();
  pthread_setname_np(pthread_self(), kThreadName);
  {
    std::unique_ptr<Start> start(static_cast<Start*>(context));
    // No way to let go of it after this code: the library stays loaded.
    if (start->libraryReference && !g_referenceKey.Hold(start->libraryReference))
      LOG_WARNING("A thread of the library keeps it loaded");
    start->body();
  }  // what the body holds goes before the thread leaves the library
  --g_running;
  return nullptr;
}

}  // namespace

bool StartLibraryThread(std::function<void()> body) {
  if (g_unloading) return false;
  auto start = std::make_unique<Start>(Start{std::move(body), TakeLibraryReference()});
  ++g_running;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStackSize);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  bool started = GetSystemSeam().createThread(&thread, &attributes, Run, start.get()) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) {
    --g_running;
    if (start->libraryReference) dlclose(start->libraryReference);
    return false;
  }
  start.release();  // the thread's now
  return true;
}

bool LibraryThreadsRunning() { return g_running > 0; }
