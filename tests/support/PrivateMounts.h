// Fixed-path files (the recorder's config.ini, SQL Server's mssql.conf) that a
// test writes without disturbing the tests running beside it.
#pragma once

#include <string>

namespace quorl_test {

// Moves this process into a mount namespace of its own (once) and mounts a
// fresh, empty tmpfs over /opt and /var/opt; later calls give fresh ones
// again. False when that is not possible (outside the test namespace).
bool UsePrivateOptDirectories();

// Writes content to the file at the absolute path, making its directories.
void LayFile(const std::string& path, const std::string& content);

// The recorder's configuration files at their fixed paths.
extern const char* const kMssqlConfPath;   // "/var/opt/mssql/mssql.conf"
extern const char* const kConfigIniPath;   // "/opt/Pelmora/QUORL/.Pm/config.ini"

}  // namespace quorl_test
