#include "rtsp/HostLookup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "RtspTestSupport.h"
#include "support/LoopbackPeer.h"
#include "support/Polling.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::ScopedResolver;
using quorl_test::ThreadCount;


std::string Dotted(const struct in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// The process's threads; sanitizers start a helper thread with the first
// thread, so one is made first.
int ThreadsBefore() {
  std::thread([] {}).join();
  return ThreadCount();
}

// A caller that gives up on a name: its stop event is signalled once it waits
// for the lookup (or has returned without one).
HostLookupResult AbandonedLookup(const std::string& name) {
  quorl_test::StopEvent stop;
  std::atomic<pid_t> caller{0};
  std::atomic<bool> returned{false};
  HostLookupResult result = HostLookupResult::Found;
  quorl_test::ScopedThread thread([&] {
    caller = quorl_test::CurrentThreadId();
    struct in_addr address {};
    result = LookUpIPv4(name, stop.handle, address);
    returned = true;
  });
  quorl_test::WaitFor([&] { return returned || (caller != 0 && quorl_test::AsleepInPoll(caller)); });
  stop.Signal();
  thread.Join();
  return result;
}

// Once the resolver answers again, the threads of the lookups that waited
// for it end, and a name is looked up again.
bool LookupThreadsEndAfterRelease(ScopedResolver& resolver, int threadsBefore) {
  resolver.Release();
  if (!quorl_test::WaitFor([&] { return ThreadCount() == threadsBefore; }, 10000)) return false;
  struct in_addr address {};
  return LookUpIPv4("camera.test", nullptr, address) == HostLookupResult::Found;
}

// A dotted address needs no resolver; a name is looked up on a library
// thread, which ends with the lookup.
TEST(HostLookup, DottedAddressesAndNamesAreFound) {
  ScopedResolver resolver(false);
  struct in_addr address {};
  EXPECT_EQ(HostLookupResult::Found, LookUpIPv4("10.1.2.3", nullptr, address));
  EXPECT_EQ("10.1.2.3", Dotted(address));
  EXPECT_EQ(0, resolver.Lookups());
  EXPECT_EQ(HostLookupResult::Found, LookUpIPv4("camera.test", nullptr, address));
  EXPECT_EQ("127.0.0.1", Dotted(address));
  EXPECT_EQ(1, resolver.Lookups());
  EXPECT_TRUE(quorl_test::WaitFor([] { return ThreadCount("QUORL") == 0; }));
}

// A lookup that gets no thread (pthread_create answers EAGAIN) is not left
// listed as under way: once threads can be had again, the name is looked up
// anew instead of joining a lookup that never ends.
TEST(HostLookup, ALookupWithoutAThreadIsNotJoinedLater) {
  ScopedResolver resolver(false);
  struct in_addr address {};
  {
    quorl_test::LackingForAWhile noThreads(quorl_test::Lacking::kThread);
    EXPECT_EQ(HostLookupResult::NotFound, LookUpIPv4("camera.test", nullptr, address));
  }
  EXPECT_EQ(HostLookupResult::Found, LookUpIPv4("camera.test", nullptr, address, 10000));
  EXPECT_EQ(1, resolver.Lookups());
}

// A caller with a time limit gives up on a resolver that never answers once
// the limit has passed, without a stop event; an empty name is never asked.
TEST(HostLookup, ATimeLimitEndsTheWaitAndAnEmptyNameIsNotLookedUp) {
  ScopedResolver resolver(true);
  struct in_addr address {};
  EXPECT_EQ(HostLookupResult::NotFound, LookUpIPv4("", nullptr, address, 0));
  EXPECT_EQ(0, resolver.Lookups());
  EXPECT_EQ(HostLookupResult::Stopped, LookUpIPv4("limited.test", nullptr, address, 50));
  EXPECT_EQ(1, resolver.Lookups());
}

// A name with a port is refused before the resolver, which could only fail on
// it (or hang, leaving a thread behind); one line a period reports them.
TEST(HostLookup, NamesWithAPortAreNotLookedUp) {
  REQUIRE_TEST_NAMESPACE();
  ScopedResolver resolver(false);
  const std::string token = quorl_test::UniqueToken("port");
  auto messages = quorl_test::OwnLoggedDuring([&] {
    for (const std::string& name : {token + ".test:554", std::string("10.1.2.3:8080"), std::string("camera.test:")}) {
      struct in_addr address {};
      EXPECT_EQ(HostLookupResult::NotFound, LookUpIPv4(name, nullptr, address)) << name;
    }
  });
  EXPECT_EQ(0, resolver.Lookups());
  EXPECT_EQ(1u, quorl_test::Holding(messages, "holds no colon").size());
  EXPECT_EQ(1u, quorl_test::Holding(messages, token).size());
}

// A resolver that hangs: callers that give up on one name share its one
// lookup instead of leaving a thread each.
TEST(HostLookup, StoppedLookupsOfOneNameShareOneThread) {
  ScopedResolver resolver(true);
  const int before = ThreadsBefore();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(HostLookupResult::Stopped, AbandonedLookup("camera.test")) << i;
  EXPECT_TRUE(resolver.WaitForLookups(1));
  EXPECT_EQ(1, resolver.Lookups());
  EXPECT_EQ(before + 1, ThreadCount());
  EXPECT_EQ(1, ThreadCount("QUORL"));
  EXPECT_TRUE(LookupThreadsEndAfterRelease(resolver, before));
}

// Many names at once cost a bounded number of threads; a name beyond that
// bound fails at once, like a name that cannot be resolved.
TEST(HostLookup, OutstandingLookupsOfManyNamesAreCapped) {
  ScopedResolver resolver(true);
  const int before = ThreadsBefore();
  int stopped = 0, notFound = 0;
  for (int i = 0; i < 100; ++i) {
    HostLookupResult result = AbandonedLookup("camera" + std::to_string(i) + ".test");
    stopped += result == HostLookupResult::Stopped;
    notFound += result == HostLookupResult::NotFound;
  }
  const int grown = ThreadCount() - before;
  EXPECT_GT(grown, 0);
  EXPECT_LE(grown, 16);
  EXPECT_TRUE(resolver.WaitForLookups(grown));
  EXPECT_EQ(grown, resolver.Lookups());
  EXPECT_EQ(grown, stopped);
  EXPECT_EQ(100 - grown, notFound);
  EXPECT_EQ(HostLookupResult::NotFound, AbandonedLookup("one-more.test"));
  EXPECT_EQ(grown, resolver.Lookups());
  EXPECT_TRUE(LookupThreadsEndAfterRelease(resolver, before));
}

// Names refused past the cap, as a device retrying through an outage of the
// name server refuses them: one line a period stands for all of them.
TEST(HostLookup, RefusalsPastTheCapAreReportedOncePerPeriod) {
  REQUIRE_TEST_NAMESPACE();
  ScopedResolver resolver(true);
  const int before = ThreadsBefore();
  const std::string token = quorl_test::UniqueToken("capped");
  int notFound = 0;
  auto messages = quorl_test::OwnLoggedDuring([&] {
    for (int i = 0; i < 40; ++i)
      notFound += AbandonedLookup(token + std::to_string(i) + ".test") == HostLookupResult::NotFound;
  });
  EXPECT_GT(notFound, 1);
  EXPECT_EQ(1u, quorl_test::Holding(messages, token).size());
  EXPECT_TRUE(LookupThreadsEndAfterRelease(resolver, before));
}

// The process ends while a lookup still hangs: its exit (static destructors
// included) does not wait for the resolver.
TEST(HostLookup, ExitDoesNotWaitForAHangingLookup) {
  pid_t child = fork();
  ASSERT_LE(0, child);
  if (child == 0) {
    ScopedResolver resolver(true);
    HostLookupResult result = AbandonedLookup("camera.test");
    exit(result == HostLookupResult::Stopped && resolver.WaitForLookups(1) ? 0 : 3);
  }
  int status = 0;
  bool ended = quorl_test::WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 30000);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "the process still waited for the resolver";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
