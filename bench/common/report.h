#pragma once

// One row of the summary that scripts/bench prints at the end of a run: a figure of ours, the
// baseline measured in the same run, their ratio and the target, marked met or missed. Each
// benchmark prints its rows to standard output as single lines the script collects:
//
//   BENCH_ROW|<figure>|<ours>|<baseline>|<ratio>|<target>|<met or missed>
//
// Header-only, so every benchmark program takes it without a library of its own.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#ifdef MURAVEL_BENCH_WITH_GBENCH
#include <benchmark/benchmark.h>
#endif

namespace mv::bench {

struct Measure {
  double value = 0;
  const char* unit = "";
};

inline void PrintRow(const std::string& figure, Measure ours, Measure baseline, double ratio,
                     const std::string& target, bool met) {
  std::printf("BENCH_ROW|%s|%.3g %s|%.3g %s|%.2f|%s|%s\n", figure.c_str(), ours.value, ours.unit,
              baseline.value, baseline.unit, ratio, target.c_str(), met ? "met" : "missed");
  std::fflush(stdout);
}

// A cost of ours against the same work done another way: met while ours / baseline <= limit.
inline void ReportRatio(const std::string& figure, Measure ours, Measure baseline, double limit) {
  double ratio = baseline.value > 0 ? ours.value / baseline.value : 0;
  PrintRow(figure, ours, baseline, ratio, "ratio <= " + std::to_string(limit).substr(0, 4),
           baseline.value > 0 && ratio <= limit);
}

// A figure with an absolute bound (a share of a core, a jitter), shown beside its baseline.
inline void ReportLimit(const std::string& figure, Measure ours, Measure baseline, double limit) {
  double ratio = baseline.value > 0 ? ours.value / baseline.value : 0;
  char target[64];
  std::snprintf(target, sizeof target, "<= %g %s", limit, ours.unit);
  PrintRow(figure, ours, baseline, ratio, target, ours.value <= limit);
}

// A figure shown for information, with no target of its own.
inline void ReportFigure(const std::string& figure, Measure ours, Measure baseline) {
  double ratio = baseline.value > 0 ? ours.value / baseline.value : 0;
  PrintRow(figure, ours, baseline, ratio, "(reported)", true);
}

#ifdef MURAVEL_BENCH_WITH_GBENCH
// Keeps each run's real time per iteration (in the run's own unit) by name, while the console
// shows the usual report, so that rows can be made from pairs of runs after the run.
class RowCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
        times_[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The real time per iteration of a run, or 0 when it did not run.
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};
#endif

}  // namespace mv::bench
