// The string and map hot paths of the MFC layer beside the standard library.
// Each pair is named "<case>:ours" and "<case>:floor"; scripts/bench prints
// their ratio. The layer's allocation and hashing rules are fixed, so these
// figures inform rather than set a goal.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "CommonL/CString.h"
#include "CommonL/Map.h"

namespace {

// Field names and values of the size alarm requests carry.
std::vector<std::string> Keys(int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back("Thermal" + std::to_string(i * 7919) + "-Temperature Alarm Area");
  return keys;
}

void CStringBuild(benchmark::State& state) {
  for (auto _ : state) {
    CString text("Command");
    for (int i = 0; i < 16; ++i) {
      text += '\x04';
      text += "AlarmEvent";
    }
    benchmark::DoNotOptimize(text.GetLength());
  }
}

void StdStringBuild(benchmark::State& state) {
  for (auto _ : state) {
    std::string text("Command");
    for (int i = 0; i < 16; ++i) {
      text += '\x04';
      text += "AlarmEvent";
    }
    benchmark::DoNotOptimize(text.size());
  }
}

void CStringCopyCompare(benchmark::State& state) {
  CString a("Temperature Alarm Area 12"), b("Temperature Alarm Area 13");
  for (auto _ : state) {
    CString c = a;
    benchmark::DoNotOptimize(c == b);
    benchmark::DoNotOptimize(c.Find("Area"));
  }
}

void StdStringCopyCompare(benchmark::State& state) {
  std::string a("Temperature Alarm Area 12"), b("Temperature Alarm Area 13");
  for (auto _ : state) {
    std::string c = a;
    benchmark::DoNotOptimize(c == b);
    benchmark::DoNotOptimize(c.find("Area"));
  }
}

void CStringFormat(benchmark::State& state) {
  for (auto _ : state) {
    CString text;
    text.Format("Thermal%lld|%s|%d", 12LL, "Temperature Alarm Area 13", 1);
    benchmark::DoNotOptimize(text.GetLength());
  }
}

void StdStringFormat(benchmark::State& state) {
  for (auto _ : state) {
    char buffer[128];
    int n = snprintf(buffer, sizeof buffer, "Thermal%lld|%s|%d", 12LL, "Temperature Alarm Area 13", 1);
    std::string text(buffer, n);
    benchmark::DoNotOptimize(text.size());
  }
}

void MapStringToPtrFillLookup(benchmark::State& state) {
  const std::vector<std::string> keys = Keys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    CMapStringToPtr map;
    for (const auto& key : keys) map[key.c_str()] = const_cast<char*>(key.c_str());
    void* found = nullptr;
    for (const auto& key : keys) benchmark::DoNotOptimize(map.Lookup(key.c_str(), found));
    benchmark::DoNotOptimize(found);
  }
}

void UnorderedMapFillLookup(benchmark::State& state) {
  const std::vector<std::string> keys = Keys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<std::string, void*> map;
    for (const auto& key : keys) map[key] = const_cast<char*>(key.c_str());
    void* found = nullptr;
    for (const auto& key : keys) {
      auto it = map.find(key);
      found = it == map.end() ? nullptr : it->second;
      benchmark::DoNotOptimize(found);
    }
  }
}

// Lookups alone in a table the size of a client's rules or active events.
void MapStringToPtrLookup(benchmark::State& state) {
  const std::vector<std::string> keys = Keys(static_cast<int>(state.range(0)));
  CMapStringToPtr map;
  for (const auto& key : keys) map[key.c_str()] = const_cast<char*>(key.c_str());
  for (auto _ : state) {
    void* found = nullptr;
    for (const auto& key : keys) benchmark::DoNotOptimize(map.Lookup(key.c_str(), found));
  }
}

void UnorderedMapLookup(benchmark::State& state) {
  const std::vector<std::string> keys = Keys(static_cast<int>(state.range(0)));
  std::unordered_map<std::string, void*> map;
  for (const auto& key : keys) map[key] = const_cast<char*>(key.c_str());
  for (auto _ : state)
    for (const auto& key : keys) benchmark::DoNotOptimize(map.find(key));
}

}  // namespace

BENCHMARK(CStringBuild)->Name("string_build:ours");
BENCHMARK(StdStringBuild)->Name("string_build:floor");
BENCHMARK(CStringCopyCompare)->Name("string_copy_compare:ours");
BENCHMARK(StdStringCopyCompare)->Name("string_copy_compare:floor");
BENCHMARK(CStringFormat)->Name("string_format:ours");
BENCHMARK(StdStringFormat)->Name("string_format:floor");
BENCHMARK(MapStringToPtrFillLookup)->Name("map_fill_lookup_16:ours")->Arg(16);
BENCHMARK(UnorderedMapFillLookup)->Name("map_fill_lookup_16:floor")->Arg(16);
BENCHMARK(MapStringToPtrFillLookup)->Name("map_fill_lookup_1000:ours")->Arg(1000);
BENCHMARK(UnorderedMapFillLookup)->Name("map_fill_lookup_1000:floor")->Arg(1000);
BENCHMARK(MapStringToPtrLookup)->Name("map_lookup_16:ours")->Arg(16);
BENCHMARK(UnorderedMapLookup)->Name("map_lookup_16:floor")->Arg(16);

BENCHMARK_MAIN();
