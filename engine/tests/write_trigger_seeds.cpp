// Seeds for the trigger reader's fuzz target: trigger files as backgrounds carry them.

#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string folder = argv[1];
  const char* seeds[] = {
      R"(<scene><triggerset><trigger Hour="8" Minute="0" video="a.mp4"/>)"
      R"(<trigger Hour="20" Minute="30" video="b.mp4"/></triggerset></scene>)",
      R"(<?xml version="1.0"?><r><triggerset><trigger Hour="-1" Minute="99" video="../x"/>)"
      R"(<trigger video="c.mp4"/></triggerset></r>)",
  };
  int n = 0;
  for (const char* seed : seeds) std::ofstream(folder + "/seed" + std::to_string(n++)) << seed;
  return 0;
}
