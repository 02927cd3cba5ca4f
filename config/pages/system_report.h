// The system information text of the About page: the operating system, the experience score
// line, whether the engine runs, the monitors and the product's files with their times. Built
// from plain facts, so the text can be checked without the machine it describes.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace mv::config {

struct MonitorFact {
  std::string name;  // the output's name
  int adapter = 0;
  int head = 0;
  int left = 0, top = 0, width = 0, height = 0;
  int refreshHz = 0;  // 0: unknown
  bool primary = false;
};

struct ProductFileFact {
  std::string name;                 // relative to the application folder
  std::optional<std::tm> modified;  // local time; empty when the file is missing
};

struct SystemFacts {
  std::string system;  // "<PRETTY_NAME> (<kernel release>)"
  bool engineRunning = false;
  std::vector<MonitorFact> monitors;
  std::vector<ProductFileFact> files;
};

// The files a working installation holds, in the order the text lists them.
const std::vector<std::string>& ProductFileNames();

// PRETTY_NAME of an os-release file (quotes and escapes removed; "Linux" when there is none),
// followed by the kernel release in parentheses.
std::string SystemDescription(const std::string& osReleasePath, const std::string& kernelRelease);

// The facts of this machine: /etc/os-release (else /usr/lib/os-release), uname, the engine's
// desktop window, the window layer's monitors and the files of appFolder. Safe on any thread.
SystemFacts CollectSystemFacts(const std::string& appFolder);

std::string FormatSystemReport(const SystemFacts& facts);

}  // namespace mv::config
