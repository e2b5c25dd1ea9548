/*
 * Checks that a thread start taking more than five seconds is reported only once. The creator
 * blocks in Wait while another thread calls Started after 5.6 s. Afterwards the journal must hold
 * one warning with the elapsed time and one critical "not started" message. The assert record file
 * must show a single dialog run.
 */
#include "CommonL/ThreadStart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/HangGuard.h"
#include "support/TestSupport.h"

namespace {

size_t CountMessages(const std::string& message, const std::string& priority) {
  // Counts the journal entries whose message and priority both match exactly.
  size_t count = 0;
  for (const auto& entry : quorl_test::ReadJournal())
    if (entry.count("MESSAGE") && entry.at("MESSAGE") == message && entry.at("PRIORITY") == priority) ++count;
  return count;
}

// A start stuck for seconds is reported once, not once per poll: every
// assertion runs the dialog script and blocks the creator.
TEST(CThreadStartHandshake, SlowStartIsReportedOnceThenAwaited) {
  quorl_test::HangGuard guard(std::chrono::seconds(30), "a creator awaiting a late start");
  REQUIRE_TEST_NAMESPACE();
  quorl_test::TempDir dir;
  // Sends the assert dialog's record to a file in the temporary directory, which the test reads
  // back.
  setenv("QUORL_ASSERT_RECORD", dir.File("assert").c_str(), 1);
  // A unique creator name keeps journal entries from other runs out of the match and the count.
  std::string creator = quorl_test::UniqueToken("slow");
  CThreadStartHandshake handshake(creator.c_str());
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5600));
    handshake.Started();
  });
  handshake.Wait();
  late.join();

  std::string tookPrefix = creator + ": thread took ";
  auto took = quorl_test::WaitForJournalMessage(tookPrefix);
  ASSERT_TRUE(took);
  EXPECT_EQ("LOG_WARNING", took->at("PRIORITY"));
  // The number after the prefix must be at least the 5600 ms the starter slept.
  EXPECT_GE(std::stoi(took->at("MESSAGE").substr(tookPrefix.size())), 5600);
  EXPECT_EQ(1u, CountMessages(creator + ": thread not started", "LOG_CRIT"));
  std::string dialogRuns = quorl_test::ReadFile(dir.File("assert"));
  EXPECT_EQ(0u, dialogRuns.find("ThreadStart.cpp "));
  // The only newline is the last character, so the file holds exactly one line.
  EXPECT_EQ(dialogRuns.size() - 1, dialogRuns.find('\n'));  // one run only
}

}  // namespace
