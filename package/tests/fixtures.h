#pragma once

// Shared helpers of the package tests: a private home with its own XDG folders, content files
// with recognisable bytes, preview pictures and packages made by our own builder.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "package/builder.h"
#include "package/format.h"
#include "platform/base/testing/private_home.h"

namespace mv::nuvra::testing {

// A temporary home; HOME and the XDG folders point into it for the test's lifetime.
class TempHome : public ::testing::Test {
 protected:
  std::string Path(const std::string& relative) const;
  // Writes a file (creating folders) and returns its full path.
  std::string WriteFile(const std::string& relative, const std::string& bytes);
  std::string WritePreview(const std::string& relative = "preview.png");
  // Every regular file below a folder with its contents, relative names sorted.
  static std::vector<std::pair<std::string, std::string>> Snapshot(const std::string& folder);

  mv::testing::PrivateHome privateHome_{"nuvra-test"};
  std::string home_ = privateHome_.root();
};

// n bytes that differ from file to file and from place to place.
std::string Bytes(size_t n, uint32_t seed);

// The package read back whole.
std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& bytes);

// A build request with every text filled in; content is a '|'-joined list.
BuildRequest Request(const std::string& output, const std::string& content,
                     const std::string& preview, const std::string& name = "Test Nuvra");

// A copy of a package's header; an empty one when it cannot be read.
HeaderBlock HeaderOf(const std::string& package);

// Offsets of a package's pieces, read from its own blocks.
struct Layout {
  uint32_t checkBlock = 0;  // offset of the check block's length field
  uint32_t directory = 0;   // offset of the directory block's length field
  uint32_t entry[kDirectoryEntries] = {};
  uint32_t firstRecord = 0;
};
Layout ReadLayout(const std::string& package);

void PutU32At(std::string& bytes, size_t at, uint32_t value);
uint32_t U32At(const std::string& bytes, size_t at);
// Recomputes the header check after a header was changed on purpose.
void RestampCheck(std::string& package);

// A name table's bytes: for each entry its folder block, then its name block.
std::string NameTable(const std::vector<std::pair<std::u16string, std::u16string>>& entries);
// Appends table to the package, points the directory at it and makes the file table count
// count files; every other block stays where it was.
void ReplaceNameTable(std::string& package, const std::string& table, uint32_t count);

}  // namespace mv::nuvra::testing
