// How fast a setting reads (the ini file benchmarks are in ini_bench.cpp): the pause logic reads
// several every 300 ms, the icon fader on every fade. ReadSetting goes through the store's rules,
// the hive's name folding and its lock; the baseline is the same point query on the same kind of
// table, prepared once, on a bare connection. Both run on a scratch hive in a temporary folder.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/settings/ini_bench.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "platform/base/paths.h"

namespace {

std::string ScratchFolder() {
  static std::string folder = [] {
    char pattern[] = "/tmp/bench_settings.XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    return std::string(pattern);
  }();
  return folder;
}

// A product key that looks like a user's: the values the engine reads and a few hundred others.
void FillHive() {
  for (int i = 0; i < 300; ++i) {
    mv::WriteSetting("Other" + std::to_string(i), "value " + std::to_string(i));
  }
  mv::WriteSetting(mv::settings::kBatteryPause, "1");
  mv::WriteSetting(mv::settings::kPlugin, "/opt/muravel/MuravelHybrid.dll");
}

void BM_ReadSetting(benchmark::State& state) {
  for (auto _ : state) {
    std::string value = mv::ReadSetting(mv::settings::kProduct, mv::settings::kBatteryPause, "1");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ReadSetting)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_ReadSettingInt(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(mv::ReadSettingInt(mv::settings::kBatteryPause, 1));
  }
}
BENCHMARK(BM_ReadSettingInt)->Repetitions(9)->ReportAggregatesOnly(true);

// The baseline: keys(path) and vals(key, folded) as the hive keeps them, one joined point query
// with its parameters already encoded.
void BM_RawSqlitePointQuery(benchmark::State& state) {
  std::string file = mv::JoinPath(ScratchFolder(), "raw.sqlite");
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL;"
               "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER, name TEXT NOT NULL,"
               " path BLOB NOT NULL UNIQUE);"
               "CREATE TABLE vals(key INTEGER NOT NULL, folded BLOB NOT NULL, name TEXT NOT NULL,"
               " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, folded))"
               " WITHOUT ROWID;",
               nullptr, nullptr, nullptr);
  std::string path;  // length-prefixed folded components, as the hive encodes them
  for (std::string component : {"software", "halvorne", "muravel"}) {
    path += std::string("\0\0\0", 3) + static_cast<char>(component.size()) + component;
  }
  sqlite3_stmt* insert = nullptr;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO keys VALUES(2, 1, 'Muravel', ?1)", -1, &insert, nullptr);
  sqlite3_bind_blob(insert, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
  sqlite3_step(insert);
  sqlite3_finalize(insert);
  sqlite3_prepare_v2(db, "INSERT INTO vals VALUES(2, ?1, ?1, 1, ?2)", -1, &insert, nullptr);
  for (int i = 0; i < 300; ++i) {
    std::string name = "other" + std::to_string(i), data = "value " + std::to_string(i);
    sqlite3_bind_blob(insert, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_bind_blob(insert, 1, "batterypause", 12, SQLITE_STATIC);
  sqlite3_bind_blob(insert, 2, "1", 1, SQLITE_STATIC);
  sqlite3_step(insert);
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v3(db,
                     "SELECT v.type, v.data FROM keys k JOIN vals v ON v.key = k.id"
                     " WHERE k.path = ?1 AND v.folded = ?2",
                     -1, SQLITE_PREPARE_PERSISTENT, &query, nullptr);
  const std::string folded = "batterypause";
  for (auto _ : state) {
    sqlite3_bind_blob(query, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    sqlite3_bind_blob(query, 2, folded.data(), static_cast<int>(folded.size()), SQLITE_STATIC);
    std::string value;
    if (sqlite3_step(query) == SQLITE_ROW) {
      value.assign(static_cast<const char*>(sqlite3_column_blob(query, 1)),
                   static_cast<size_t>(sqlite3_column_bytes(query, 1)));
    }
    sqlite3_reset(query);
    benchmark::DoNotOptimize(value);
    if (value != "1") state.SkipWithError("the baseline read the wrong value");
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
}
BENCHMARK(BM_RawSqlitePointQuery)->Repetitions(9)->ReportAggregatesOnly(true);

// Prints the console report and keeps each benchmark's median CPU time, so that a figure can be
// set against its baseline from the same run. CPU time, because the machines these run on are
// shared: waiting for a core says nothing about the code.
class MedianKeeper : public benchmark::ConsoleReporter {
 public:
  struct Time {
    double value;
    std::string unit;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name == "median") {
        medians_[run.run_name.function_name] = {run.GetAdjustedCPUTime(),
                                                benchmark::GetTimeUnitString(run.time_unit)};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // One line for the summary: figure, ours, baseline, ratio, target, met or missed.
  void PrintRow(const char* figure, const std::string& ours, const std::string& baseline,
                double target) const {
    auto a = medians_.find(ours);
    auto b = medians_.find(baseline);
    if (a == medians_.end() || b == medians_.end() || a->second.unit != b->second.unit) return;
    const double ratio = a->second.value / b->second.value;
    std::printf("BENCH_ROW|%s|%.3f %s|%.3f %s|%.2f|<= %g|%s\n", figure, a->second.value,
                a->second.unit.c_str(), b->second.value, b->second.unit.c_str(), ratio, target,
                ratio <= target ? "met" : "missed");
  }

 private:
  std::map<std::string, Time> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("XDG_CONFIG_HOME", ScratchFolder().c_str(), 1);
  FillHive();
  if (mv::ReadSetting(mv::settings::kProduct, mv::settings::kBatteryPause, "") != "1") {
    std::fprintf(stderr, "bench_settings: the scratch hive does not hold the value\n");
    return 1;
  }
  if (!PrepareIniBench(ScratchFolder())) {
    std::fprintf(stderr, "bench_settings: cannot write the settings file\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianKeeper reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRow(
      "4 MiB settings file read, every key once, CPU time (20,000 sections x 10 keys)",
      "BM_IniReadEveryKey", "BM_ReadAndSplitLines", 5);
  benchmark::Shutdown();
  std::system(("rm -rf '" + ScratchFolder() + "'").c_str());
  return 0;
}
