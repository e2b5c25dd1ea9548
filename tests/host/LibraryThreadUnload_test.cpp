// The library's threads and its unload, seen from a host that loads a small
// library holding the thread starter (LibraryThreadProbe.cpp) with dlopen:
// a thread that cannot be started leaves no reference behind, none starts
// once the unload has begun, and one left running past the unload takes
// nothing of the process with it once it has ended.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/host/LoadedLibrary.h"

namespace {

bool Loaded() {
  void* handle = dlopen(QUORL_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

template <typename Function>
Function Find(void* library, const char* name) {
  return reinterpret_cast<Function>(dlsym(library, name));
}

TEST(LibraryThreadUnload, AThreadThatCannotBeStartedLeavesTheLibraryFreeToGo) {
  void* library = dlopen(QUORL_PROBE_PATH, RTLD_NOW);
  ASSERT_NE(nullptr, library) << dlerror();
  auto start = Find<int (*)()>(library, "ProbeStartWithoutAThread");
  ASSERT_NE(nullptr, start);
  EXPECT_EQ(0, start());
  dlclose(library);
  EXPECT_FALSE(Loaded());
}

int g_started = -1;  // what the library's unload reported

TEST(LibraryThreadUnload, NoThreadStartsFromTheLibrarysStaticDestructors) {
  void* library = dlopen(QUORL_PROBE_PATH, RTLD_NOW);
  ASSERT_NE(nullptr, library) << dlerror();
  auto reportAtUnload = Find<void (*)(void (*)(int))>(library, "ProbeReportAtUnload");
  ASSERT_NE(nullptr, reportAtUnload);
  reportAtUnload([](int started) { g_started = started; });
  dlclose(library);
  EXPECT_EQ(0, g_started);
  EXPECT_FALSE(Loaded());
}

int Entries(const char* folder) {
  int count = 0;
  if (DIR* dir = opendir(folder)) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

// One load whose thread outlives the unload: the library stays mapped until
// the thread has ended, then goes. false when any of that did not happen.
bool LoadWithALeftoverThread() {
  void* library = dlopen(QUORL_PROBE_PATH, RTLD_NOW);
  if (!library) return false;
  auto start = Find<int (*)(int)>(library, "ProbeStartHeldThread");
  int held[2];
  if (!start || pipe2(held, O_CLOEXEC) != 0) return false;
  bool started = start(held[0]) == 1;
  dlclose(library);
  bool keptLoaded = Loaded();
  close(held[1]);  // the thread goes on and ends
  bool gone = quorl_test::WaitForSeconds([] { return !Loaded(); }, 10);
  close(held[0]);
  return started && keptLoaded && gone;
}

// Each load's static objects (its string pools among them) go with it once
// its last thread has ended, though they are kept while one runs at the
// process's exit. In the sanitizer build, LeakSanitizer also reports what a
// load left behind.
TEST(LibraryThreadUnload, RepeatedLoadsWithALeftoverThreadLeaveMemoryThreadsAndDescriptorsFlat) {
  ASSERT_TRUE(LoadWithALeftoverThread());  // the first load makes what later ones reuse
  const int threads = Entries("/proc/self/task");
  const int descriptors = Entries("/proc/self/fd");
  const size_t heap = mallinfo2().uordblks;
  for (int load = 0; load < 20; ++load) ASSERT_TRUE(LoadWithALeftoverThread()) << "load " << load;
  // Each load's thread leaves the process a moment after the library went.
  EXPECT_TRUE(quorl_test::WaitForSeconds([&] { return Entries("/proc/self/task") == threads; }, 10));
  EXPECT_EQ(descriptors, Entries("/proc/self/fd"));
  // The pools of one load alone hold some 50 KB.
  EXPECT_LT(mallinfo2().uordblks, heap + 256 * 1024);
}

}  // namespace
