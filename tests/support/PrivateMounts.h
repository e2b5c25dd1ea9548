// Fixed-path files (the recorder's config.ini, SQL Server's mssql.conf) that a
// test writes without disturbing the tests running beside it.
#pragma once

namespace quorl_test {

// Moves this process into a mount namespace of its own (once) and mounts a
// fresh, empty tmpfs over /opt and /var/opt; later calls give fresh ones
// again. False when that is not possible (outside the test namespace).
bool UsePrivateOptDirectories();

}  // namespace quorl_test
