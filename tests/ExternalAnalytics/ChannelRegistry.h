// A camera channel's settings in the registry, for tests of what is read from it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include "Common/Registry.h"
#include "CommonL/CString.h"

namespace quorl_test {

// A channel number of this process alone, so parallel tests never share a row.
inline int OwnChannel(int offset) { return 100000 + (getpid() % 100000) * 10 + offset; }

// Value: DWORD for a number, const char* for a text.
template <class Value>
void WriteChannel(int camera, HKEY root, const char* name, Value value) {
  CString path;
  path.Format("SOFTWARE\\DRX Tech\\Quorl DVR\\Channel%d", camera);
  CRegistry registry(2, KEY_ALL_ACCESS, root);
  registry.ChangeNode(path, nullptr, 0, KEY_ALL_ACCESS);
  ASSERT_EQ(0, registry.WriteValue(name, value)) << name;
}

}  // namespace quorl_test
