// A registry class's built-in table of key paths, picked by index. A run of
// 264 consecutive rows holds the camera channels' keys.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

class RegistryKeyTable {
 public:
  static constexpr int kChannelCount = 264;

  // rows: the table's size; channel n (1 to 264) is at row firstChannelRow + n - 1;
  // others: the remaining rows (missing ones stay empty).
  RegistryKeyTable(int rows, int firstChannelRow, std::initializer_list<std::pair<int, const char*>> others);

  // The row's key path, ending in "\"; "" outside the table.
  const char* operator[](int index) const;
  int Size() const { return int(m_rows.size()); }

 private:
  std::vector<std::string> m_rows;
};
