// Points the analytics database's "TcpPort" registry value at a SQL Server
// stand-in (or any port text) for the life of the object, and reads back the
// statements that the analytics login ran there.
#pragma once

#include <string>
#include <vector>

#include "peers/SqlServerStandIn.h"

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

// The texts of the batches that the login "va" ran, in order.
std::vector<std::string> AnalyticsStatements(const SqlServerStandIn& server);
// The number of logins of "va" that the server accepted, or refused.
int AnalyticsLogins(const SqlServerStandIn& server, bool accepted);
int RefusedAnalyticsLogins(const SqlServerStandIn& server);

}  // namespace quorl_test
