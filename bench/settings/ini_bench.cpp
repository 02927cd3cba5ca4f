// How fast a whole settings file reads: layered-animation files and cache records arrive in
// packages, so their size is not ours to choose. A 4 MiB file of 20,000 sections of 10 keys is
// read from disk, parsed and every key looked up once; the baseline reads the same bytes and
// splits them into lines, the least any reader of the file must do.
#include "bench/settings/ini_bench.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/ini.h"
#include "platform/base/paths.h"

namespace {

// The file is 4 MiB, which is 4,194,304 bytes, and it holds 20,000 sections of 10 keys, so 200,000
// values.
constexpr int kSections = 20000;
constexpr int kKeysPerSection = 10;
constexpr size_t kFileBytes = size_t{4} << 20;

struct Names {
  std::vector<std::string> sections;
  std::vector<std::string> keys;
};

// Built once, on the first call, and shared by the writer and the benchmark, so every lookup asks
// for a name the file holds.
const Names& SettingsNames() {
  static const Names names = [] {
    Names made;
    for (int s = 0; s < kSections; ++s) {
      char name[32];
      std::snprintf(name, sizeof name, "Section%05d", s);
      made.sections.push_back(name);
    }
    for (int k = 0; k < kKeysPerSection; ++k) made.keys.push_back("Key" + std::to_string(k));
    return made;
  }();
  return names;
}

std::string g_path;

// Values are padded so the file comes to 4 MiB exactly.
std::string MakeSettingsFile() {
  const Names& names = SettingsNames();
  // The bytes outside the values are 320,000 for the sections and 1,400,000 for the keys, which
  // leaves 2,474,304 bytes of values. Each "[Section00000]\r\n" adds 4 bytes to its 12-byte name,
  // and each "KeyN=…\r\n" adds 3 bytes to its 4-byte name.
  size_t fixed = 0;
  for (const std::string& section : names.sections) fixed += section.size() + 4;
  for (const std::string& key : names.keys) fixed += kSections * (key.size() + 3);
  const size_t valueBytes = kFileBytes - fixed;
  const size_t values = size_t{kSections} * kKeysPerSection;
  std::string text;
  text.reserve(kFileBytes);
  size_t written = 0;
  for (const std::string& section : names.sections) {
    text += "[" + section + "]\r\n";
    for (const std::string& key : names.keys) {
      // Each step takes the difference of two floored shares, so the sizes add up to exactly
      // valueBytes, and each value is 12 or 13 bytes. resize then sets that length whatever the
      // number's digit count.
      const size_t size = valueBytes * (written + 1) / values - valueBytes * written / values;
      std::string value = std::to_string(written);
      value.resize(size, 'v');
      text += key + "=" + value + "\r\n";
      ++written;
    }
  }
  return text;
}

// PrepareIniBench must have set g_path first; with no file there is nothing to measure, so the run
// stops.
std::string ReadFileOrDie() {
  mv::Expected<std::string> bytes = mv::ReadWholeFile(g_path);
  if (!bytes) std::abort();
  return std::move(*bytes);
}

void BM_IniReadEveryKey(benchmark::State& state) {
  const Names& names = SettingsNames();
  for (auto _ : state) {
    const std::string bytes = ReadFileOrDie();
    const mv::IniDocument document = mv::IniDocument::Parse(bytes);
    size_t found = 0;
    for (const std::string& section : names.sections) {
      for (const std::string& key : names.keys) {
        std::optional<std::string> value = document.Get(section, key);
        found += value.has_value();
        benchmark::DoNotOptimize(value);
      }
    }
    // All 200,000 lookups must find a value, or the timing does not count.
    if (found != names.sections.size() * names.keys.size()) {
      state.SkipWithError("a key did not read back");
    }
  }
  // Each iteration is credited with the whole file's bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileBytes));
}
BENCHMARK(BM_IniReadEveryKey)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_ReadAndSplitLines(benchmark::State& state) {
  for (auto _ : state) {
    const std::string bytes = ReadFileOrDie();
    std::vector<std::string_view> lines;
    const std::string_view text(bytes);
    // Each line is split only at '\n', so its trailing '\r' stays in the view. The file ends in
    // "\r\n", so no empty last line is added, and the count comes to 20,000 × 11 = 220,000.
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    benchmark::DoNotOptimize(lines.data());
    if (lines.size() != size_t{kSections} * (kKeysPerSection + 1)) {
      state.SkipWithError("the baseline split the wrong number of lines");
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileBytes));
}
BENCHMARK(BM_ReadAndSplitLines)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

// This must run before the benchmarks. It returns false if the text is not exactly 4 MiB or if the
// write fails.
bool PrepareIniBench(const std::string& folder) {
  g_path = mv::JoinPath(folder, "settings.ini");
  const std::string text = MakeSettingsFile();
  return text.size() == kFileBytes && mv::WriteFileAtomically(g_path, text).ok();
}
