// Points the analytics database's "TcpPort" registry value at a SQL Server
// stand-in (or any port text) for the life of the object, and reads back the
// statements that the analytics login ran there.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "peers/SqlServerStandIn.h"
#include "support/LoopbackPeer.h"

namespace quorl_test {

class AnalyticsDatabasePortSetting {
 public:
  explicit AnalyticsDatabasePortSetting(const std::string& port) { Set(port); }
  explicit AnalyticsDatabasePortSetting(int port) : AnalyticsDatabasePortSetting(std::to_string(port)) {}
  ~AnalyticsDatabasePortSetting() { Remove(); }
  AnalyticsDatabasePortSetting(const AnalyticsDatabasePortSetting&) = delete;
  AnalyticsDatabasePortSetting& operator=(const AnalyticsDatabasePortSetting&) = delete;

  static void Set(const std::string& port);
  static void Remove();
};

// The texts of the batches that the login "va" ran, in order; or, with the
// event "cancelled", those it sent but the server did not run.
std::vector<std::string> AnalyticsStatements(const SqlServerStandIn& server, const std::string& event = "batch");
// The number of logins of "va" that the server accepted, or refused.
int AnalyticsLogins(const SqlServerStandIn& server, bool accepted);
int RefusedAnalyticsLogins(const SqlServerStandIn& server);

// Runs step on a thread of its own with the server frozen; once that thread
// waits for the server, runs then, and says whether step ended within
// limitMs afterwards. The server is thawed before the thread is joined, so a
// step the fault holds for good ends as well.
bool EndsWhileFrozen(SqlServerStandIn& server, const std::function<void()>& step, const std::function<void()>& then,
                     int limitMs);

}  // namespace quorl_test
