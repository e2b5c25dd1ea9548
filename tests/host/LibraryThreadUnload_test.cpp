// The library's threads and its unload, seen from a host that loads a small
// library holding the thread starter (LibraryThreadProbe.cpp) with dlopen:
// a thread that cannot be started leaves no reference behind, and none
// starts once the unload has begun.
#include <dlfcn.h>

#include <gtest/gtest.h>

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

}  // namespace
