/*
 * Exercises the current-user hive through its public calls: case-insensitive names that keep their
 * first spelling, awkward names, value types, tree deletion, refusal of empty paths, two
 * concurrent writer processes, a writer killed mid-loop, the export and import tool, and the
 * platform profile read from the hive. The Hive fixture gives each test a private home whose
 * config folder holds the hive. ChildOptions passes that folder to child processes through
 * XDG_CONFIG_HOME, so they open the same hive file the test then reads. TextOf turns a failed
 * query into "<message>", so a mismatch shows the error text in the assertion output.
 */
#include "platform/registry/hive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "platform/base/paths.h"
#include "platform/base/platform_profile.h"
#include "platform/base/process.h"
#include "platform/base/testing/private_home.h"
#include "platform/base/ticks.h"

namespace mv {
namespace {

// Every test works in the current-user root; only ValueTypesAndMissingThings and
// EmptyKeyPathsAreRefused look at the local-machine root, and only to show that it stays separate.
constexpr HiveRoot kUser = HiveRoot::kCurrentUser;

// Each test gets its own configuration folder and so its own hive.
class Hive : public ::testing::Test {
 protected:
  // XDG_CONFIG_HOME points at this test's config folder, so a writer or tool started from the test
  // uses this test's hive and not the real one.
  ProcessOptions ChildOptions() const {
    return {{{"XDG_CONFIG_HOME", home_.Folder("config")}}, {}};
  }

  // Returns an empty set when the enumeration fails, so a missing key counts as zero values in the
  // size checks.
  std::set<std::string> ValueNames(const KeyPath& key) {
    std::set<std::string> names;
    Expected<std::vector<HiveNamedValue>> values = EnumerateValues(kUser, key);
    if (!values) return names;
    for (const HiveNamedValue& entry : *values) names.insert(entry.name);
    return names;
  }

  // home_ must stay declared before folder_, because folder_ is initialized from it and members
  // are initialized in declaration order.
  testing::PrivateHome home_{"hive-test"};
  std::string folder_ = home_.root();
};

std::string TextOf(const KeyPath& key, std::string_view name) {
  Expected<HiveValue> value = QueryValue(kUser, key, name);
  return value ? value->data : "<" + value.error().message + ">";
}

TEST_F(Hive, NamesCompareWithoutCaseAndKeepTheirSpelling) {
  ASSERT_TRUE(
      SetValue(kUser, "SOFTWARE\\Halvorne\\\xC3\x84rger", "Wert", HiveValue::Text("eins")).ok());
  // Every component is looked up in a different case from the write, so lookups compare names
  // without case.
  EXPECT_EQ(TextOf("software\\HALVORNE\\\xC3\xA4RGER", "WERT"), "eins");
  // A second write under another spelling changes the value, not the names.
  ASSERT_TRUE(
      SetValue(kUser, "Software\\halvorne\\\xC3\xA4rger", "wert", HiveValue::Text("zwei")).ok());
  // Enumeration returns the spelling of the first write, not of the second, for key names and
  // value names alike; only the value data was replaced.
  EXPECT_EQ(*EnumerateSubkeys(kUser, "SOFTWARE"), std::vector<std::string>{"Halvorne"});
  EXPECT_EQ(*EnumerateSubkeys(kUser, "SOFTWARE\\Halvorne"),
            std::vector<std::string>{"\xC3\x84rger"});
  Expected<std::vector<HiveNamedValue>> values =
      EnumerateValues(kUser, "SOFTWARE\\Halvorne\\\xC3\x84rger");
  ASSERT_TRUE(values.ok());
  ASSERT_EQ(values->size(), 1u);
  EXPECT_EQ((*values)[0].name, "Wert");
  EXPECT_EQ((*values)[0].value.data, "zwei");
}

TEST_F(Hive, AwkwardNamesRoundTrip) {
  // A 300-character name checks that length alone neither truncates nor rejects a name.
  const std::string longName(300, 'n');
  const std::vector<std::string> names = {"double \"quotes\"",
                                          "50% off",
                                          "it's",
                                          "a;b",
                                          "'); DROP TABLE vals; --",
                                          "back\\slash\\name",
                                          "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                                          longName,
                                          "",
                                          " spaced "};
  for (const std::string& name : names) {
    // Child adds the name as one component without splitting it at backslashes; the empty name
    // gets the key "(empty)", because an empty component is refused, as checked below.
    KeyPath key = KeyPath("Names").Child(name.empty() ? "(empty)" : name);
    ASSERT_TRUE(SetValue(kUser, key, name, HiveValue::Text(name + " value")).ok()) << name;
    EXPECT_EQ(TextOf(key, name), name + " value") << name;
  }
  // Each awkward key name is one component, whatever it holds.
  std::vector<std::string> subkeys = *EnumerateSubkeys(kUser, "Names");
  // All ten names made distinct subkeys, so none collided, even under case-insensitive comparison.
  EXPECT_EQ(subkeys.size(), names.size());
  EXPECT_EQ(std::set<std::string>(subkeys.begin(), subkeys.end()).count("back\\slash\\name"), 1u);
  // No "back" key exists, so the backslashes stayed inside one component.
  EXPECT_FALSE(KeyExists(kUser, "Names\\back"));
  // The text form splits at the backslash, and finds nothing there.
  EXPECT_EQ(QueryValue(kUser, "Names\\back\\slash\\name", "x").error().code, kHiveNotFound);

  // An empty component anywhere in a path is a bad name, not just a path that is empty as a whole.
  EXPECT_EQ(
      SetValue(kUser, KeyPath::FromComponents({"a", ""}), "v", HiveValue::Text("")).error().code,
      kHiveBadName);
  // The explicit length 10 keeps the NUL byte inside the string; a value name holding NUL is
  // refused.
  EXPECT_EQ(SetValue(kUser, "a", std::string("nul\0inside", 10), HiveValue::Text("")).error().code,
            kHiveBadName);
}

TEST_F(Hive, ValueTypesAndMissingThings) {
  EXPECT_EQ(QueryValue(kUser, "Nothing", "here").error().code, kHiveNotFound);
  EXPECT_FALSE(KeyExists(kUser, "Nothing"));
  EXPECT_FALSE(FileExists(HiveFile(kUser)));  // reading creates no hive

  ASSERT_TRUE(SetValue(kUser, "Types", "number", HiveValue::Dword(0xDEADBEEF)).ok());
  ASSERT_TRUE(
      SetValue(kUser, "Types", "blob", HiveValue::Binary(std::string("\0\x01\xFF", 3))).ok());
  ASSERT_TRUE(SetValue(kUser, "Types", "text", HiveValue::Text("no terminator")).ok());
  // Queried as NUMBER although written as number: value names also compare without case.
  Expected<HiveValue> number = QueryValue(kUser, "Types", "NUMBER");
  ASSERT_TRUE(number.ok());
  EXPECT_EQ(number->type, ValueType::kDword);
  EXPECT_EQ(number->AsDword(), 0xDEADBEEFu);
  EXPECT_EQ(QueryValue(kUser, "Types", "blob")->data, std::string("\0\x01\xFF", 3));
  // 13 is the length of "no terminator", so text is stored without any trailing NUL.
  EXPECT_EQ(QueryValue(kUser, "Types", "text")->data.size(), 13u);

  EXPECT_EQ(QueryValue(kUser, "Types", "missing").error().code, kHiveNotFound);
  // Deleting a value that does not exist fails with kHiveNotFound instead of succeeding quietly.
  EXPECT_EQ(DeleteValue(kUser, "Types", "missing").error().code, kHiveNotFound);
  ASSERT_TRUE(DeleteValue(kUser, "Types", "Text").ok());
  EXPECT_EQ(QueryValue(kUser, "Types", "text").error().code, kHiveNotFound);
  // Deleting a value leaves its key in place.
  EXPECT_TRUE(KeyExists(kUser, "Types"));

  // The other root is a separate hive.
  EXPECT_EQ(QueryValue(HiveRoot::kLocalMachine, "Types", "number").error().code, kHiveNotFound);
}

TEST_F(Hive, DeleteTreeTakesEverythingBelowAndNothingBeside) {
  ASSERT_TRUE(SetValue(kUser, "Top\\Mid\\Low", "v", HiveValue::Text("1")).ok());
  ASSERT_TRUE(SetValue(kUser, "Top\\Mid", "v", HiveValue::Text("2")).ok());
  ASSERT_TRUE(SetValue(kUser, "Top\\Middle", "v", HiveValue::Text("3")).ok());
  ASSERT_TRUE(SetValue(kUser, "Top", "v", HiveValue::Text("4")).ok());
  ASSERT_TRUE(CreateKey(kUser, "Top\\Mid\\Empty").ok());
  // The empty key made by CreateKey is listed like any other subkey.
  EXPECT_EQ(*EnumerateSubkeys(kUser, "Top\\Mid"), (std::vector<std::string>{"Empty", "Low"}));

  // Deleted through a differently cased path; Top\Middle shares the prefix Mid but is a sibling,
  // not a descendant, so it must survive.
  ASSERT_TRUE(DeleteTree(kUser, "TOP\\mid").ok());
  EXPECT_FALSE(KeyExists(kUser, "Top\\Mid"));
  EXPECT_FALSE(KeyExists(kUser, "Top\\Mid\\Low"));
  EXPECT_EQ(TextOf("Top\\Middle", "v"), "3");
  EXPECT_EQ(TextOf("Top", "v"), "4");
  EXPECT_EQ(*EnumerateSubkeys(kUser, "Top"), std::vector<std::string>{"Middle"});
  // A second delete of the same tree reports kHiveNotFound.
  EXPECT_EQ(DeleteTree(kUser, "Top\\Mid").error().code, kHiveNotFound);
  EXPECT_EQ(EnumerateValues(kUser, "Top\\Mid").error().code, kHiveNotFound);

  // Recreating a deleted key starts empty.
  ASSERT_TRUE(CreateKey(kUser, "Top\\Mid").ok());
  EXPECT_TRUE(EnumerateValues(kUser, "Top\\Mid")->empty());
}

// A path that came out empty (an empty name, only backslashes) would stand for the whole root;
// every call that takes a key refuses it, and nothing changes.
TEST_F(Hive, EmptyKeyPathsAreRefused) {
  ASSERT_TRUE(SetValue(kUser, "SOFTWARE\\Halvorne", "v", HiveValue::Text("kept")).ok());
  // Three ways to reach an empty path: an empty string, a string of only backslashes, and no
  // components at all.
  for (const KeyPath& empty : {KeyPath(""), KeyPath("\\\\"), KeyPath::FromComponents({})}) {
    const std::vector<int> codes = {
        DeleteTree(kUser, empty).error().code,
        CreateKey(kUser, empty).error().code,
        SetValue(kUser, empty, "v", HiveValue::Text("x")).error().code,
        DeleteValue(kUser, empty, "v").error().code,
        QueryValue(kUser, empty, "v").error().code,
        EnumerateSubkeys(kUser, empty).error().code,
        EnumerateValues(kUser, empty).error().code,
    };
    // All seven calls must fail with kHiveBadName; KeyExists has no error to return and simply
    // answers false.
    EXPECT_EQ(codes, std::vector<int>(codes.size(), kHiveBadName));
    EXPECT_FALSE(KeyExists(kUser, empty));
  }
  EXPECT_EQ(DeleteTree(kUser, "").error().message, "the root of a hive cannot be deleted");
  EXPECT_EQ(TextOf("SOFTWARE\\Halvorne", "v"), "kept");
  // The root still lists only SOFTWARE, so no refused call created or deleted anything, and the
  // local-machine root is untouched.
  EXPECT_EQ(*EnumerateRootKeys(kUser), std::vector<std::string>{"SOFTWARE"});
  EXPECT_TRUE(EnumerateRootKeys(HiveRoot::kLocalMachine)->empty());
}

TEST_F(Hive, TwoProcessesWritingAtOnceLoseNothing) {
  // Writers a and b each set 10000 values in the same Load key at the same time, one transaction
  // per value, each logging to its own file.
  constexpr int kEach = 10000;
  std::vector<pid_t> writers;
  for (const char* prefix : {"a", "b"}) {
    Expected<pid_t> pid = StartProcess(
        HIVE_LOAD_WRITER, {prefix, std::to_string(kEach), folder_ + "/" + prefix + ".log"},
        ChildOptions());
    ASSERT_TRUE(pid.ok()) << pid.error().message;
    writers.push_back(*pid);
  }
  for (pid_t pid : writers) {
    // A nonzero exit code means a writer hit a failed hive write or log append.
    Expected<int> code = WaitProcess(pid, 240000);
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, 0);
  }
  std::set<std::string> names = ValueNames("Load");
  // 20000 distinct names means no write from either process was lost or replaced another.
  EXPECT_EQ(names.size(), 2u * kEach);
  // Spot checks every 997th number, 0, 997, ... 9970, which is eleven per prefix, instead of all
  // 20000.
  for (int i = 0; i < kEach; i += 997) {
    EXPECT_EQ(TextOf("Load", "a-" + std::to_string(i)), std::to_string(i));
    EXPECT_EQ(TextOf("Load", "b-" + std::to_string(i)), std::to_string(i));
  }
}

TEST_F(Hive, AKilledWriterLeavesEveryCommittedValue) {
  std::string log = folder_ + "/killed.log";
  // 100000000 values keeps the writer looping until it is killed.
  Expected<pid_t> pid = StartProcess(HIVE_LOAD_WRITER, {"k", "100000000", log}, ChildOptions());
  ASSERT_TRUE(pid.ok());
  // Let it commit a good number of values, then kill it in the middle of its loop.
  for (int waited = 0; waited < 30000; waited += 10) {
    if (ReadWholeFile(log).value_or(std::string()).size() > 2000) break;
    SleepMs(10);
  }
  ASSERT_EQ(kill(*pid, SIGKILL), 0);
  // WaitProcess reports death by a signal as 128 plus the signal number, so any other result means
  // the writer exited on its own.
  ASSERT_EQ(WaitProcess(*pid, 10000).value_or(-1), 128 + SIGKILL);

  // Each logged number was committed before its line was written, so every one must read back with
  // its own number as text.
  std::istringstream committed(*ReadWholeFile(log));
  std::set<std::string> names = ValueNames("Load");
  int count = 0;
  std::string number;
  while (committed >> number) {
    ++count;
    EXPECT_EQ(TextOf("Load", "k-" + number), number);
  }
  EXPECT_GT(count, 300);
  // At most the one write in flight when it died is there without its log line.
  EXPECT_LE(names.size(), static_cast<size_t>(count) + 1);
  // A later write must still succeed after the writer died mid-transaction.
  EXPECT_TRUE(SetValue(kUser, "Load", "after", HiveValue::Text("ok")).ok());
}

TEST_F(Hive, ToolExportsAndImportsWithoutLoss) {
  const KeyPath base("SOFTWARE\\Halvorne\\Muravel");
  // The text holds quotes, a backslash, a semicolon, a percent sign, an apostrophe, a newline and
  // a control byte, all of which the export format must carry unchanged.
  ASSERT_TRUE(SetValue(kUser, base, "Plugin", HiveValue::Text("/opt/a \"b\"\\c;%'\n\x01")).ok());
  // An empty value name is allowed, unlike an empty key component.
  ASSERT_TRUE(SetValue(kUser, base, "", HiveValue::Text("default")).ok());
  ASSERT_TRUE(SetValue(kUser, base.Child("Effects").Child("C:\\path\\to.nuvra"), "\xC3\x84",
                       HiveValue::Dword(7))
                  .ok());
  ASSERT_TRUE(
      SetValue(kUser, base.Child("Bin"), "b", HiveValue::Binary(std::string("\0\xFE", 2))).ok());
  // An empty binary value and an empty key check that nothing is dropped for having no data.
  ASSERT_TRUE(SetValue(kUser, base.Child("Bin"), "empty", HiveValue::Binary("")).ok());
  ASSERT_TRUE(CreateKey(kUser, base.Child("Empty")).ok());

  std::string first = folder_ + "/first.txt", second = folder_ + "/second.txt";
  // Returns the tool's exit code, or -1 when it could not be started or the wait failed.
  auto run = [&](std::vector<std::string> args) {
    Expected<pid_t> pid = StartProcess(REG_TOOL, args, ChildOptions());
    return pid ? WaitProcess(*pid, 30000).value_or(-1) : -1;
  };
  ASSERT_EQ(run({"export", "HKCU\\SOFTWARE\\Halvorne", first}), 0);
  ASSERT_TRUE(DeleteTree(kUser, "SOFTWARE").ok());
  EXPECT_FALSE(KeyExists(kUser, base));
  ASSERT_EQ(run({"import", first}), 0);
  ASSERT_EQ(run({"export", "HKCU\\SOFTWARE\\Halvorne", second}), 0);
  // Export after the round trip must match the first export byte for byte.
  EXPECT_EQ(*ReadWholeFile(first), *ReadWholeFile(second));
  // Queried as plugin: the imported value is still found without case.
  EXPECT_EQ(TextOf(base, "plugin"), "/opt/a \"b\"\\c;%'\n\x01");
  EXPECT_EQ(
      QueryValue(kUser, base.Child("Effects").Child("C:\\path\\to.nuvra"), "\xC3\xA4")->AsDword(),
      7u);
  EXPECT_TRUE(KeyExists(kUser, base.Child("Empty")));

  // Errors are reported, and a damaged import changes nothing.
  std::ofstream(folder_ + "/bad.txt")
      << "key HKCU \"X\"\nvalue \"v\" text \"ok\"\nvalue \"w\" what 1\n";
  // The third line names an unknown type; X must not exist afterwards, so even the lines that
  // parsed before it were not applied.
  EXPECT_NE(run({"import", folder_ + "/bad.txt"}), 0);
  EXPECT_FALSE(KeyExists(kUser, "X"));
  EXPECT_NE(run({"query", "HKCU\\Nothing", "v"}), 0);
  EXPECT_NE(run({"frobnicate"}), 0);
  EXPECT_EQ(run({"--help"}), 0);
  // 0x10 is read as hexadecimal, so the stored DWORD is 16.
  EXPECT_EQ(run({"add", "HKCU\\T", "n", "--type", "dword", "0x10"}), 0);
  EXPECT_EQ(QueryValue(kUser, "T", "n")->AsDword(), 16u);
  EXPECT_EQ(run({"delete", "HKCU\\T", "--tree"}), 0);
  EXPECT_FALSE(KeyExists(kUser, "T"));
}

// A root can be listed, exported and imported whole, but not deleted, nor given values.
TEST_F(Hive, ToolRefusesToDeleteARoot) {
  ASSERT_TRUE(SetValue(kUser, "SOFTWARE\\Halvorne", "v", HiveValue::Text("kept")).ok());
  ASSERT_TRUE(SetValue(kUser, "Other", "w", HiveValue::Dword(3)).ok());
  auto run = [&](std::vector<std::string> args) {
    Expected<pid_t> pid = StartProcess(REG_TOOL, args, ChildOptions());
    return pid ? WaitProcess(*pid, 30000).value_or(-1) : -1;
  };
  // The bare root in three spellings: plain, with a trailing backslash, and the long name in lower
  // case with two backslashes.
  for (const char* root : {"HKCU", "HKCU\\", "hkey_current_user\\\\"}) {
    EXPECT_NE(run({"delete", root, "--tree"}), 0) << root;
    EXPECT_NE(run({"delete", root, "v"}), 0) << root;
    EXPECT_NE(run({"add", root, "v", "x"}), 0) << root;
  }
  EXPECT_EQ(TextOf("SOFTWARE\\Halvorne", "v"), "kept");
  // Listing the root is allowed even though changing it is not.
  EXPECT_EQ(run({"query", "HKCU"}), 0);

  const std::string exported = folder_ + "/root.txt";
  // The whole root is exported, both top keys are deleted, and the import restores both.
  ASSERT_EQ(run({"export", "HKCU", exported}), 0);
  ASSERT_TRUE(DeleteTree(kUser, "SOFTWARE").ok());
  ASSERT_TRUE(DeleteTree(kUser, "Other").ok());
  ASSERT_EQ(run({"import", exported}), 0);
  EXPECT_EQ(TextOf("SOFTWARE\\Halvorne", "v"), "kept");
  EXPECT_EQ(QueryValue(kUser, "Other", "w")->AsDword(), 3u);

  // A file that gives a value to the root key itself must be refused.
  std::ofstream(folder_ + "/rootvalue.txt") << "key HKCU\nvalue \"v\" text \"x\"\n";
  EXPECT_NE(run({"import", folder_ + "/rootvalue.txt"}), 0);
}

TEST_F(Hive, PlatformProfileComesFromTheHive) {
  const KeyPath key("SOFTWARE\\Halvorne\\Platform");
  ASSERT_TRUE(SetValue(kUser, key, "WindowsVersion", HiveValue::Text("601")).ok());
  ASSERT_TRUE(SetValue(kUser, key, "SafeMode", HiveValue::Text("1")).ok());
  // The profile changes only when LoadPlatformProfileFromHive runs, so it is called again after
  // each change to the hive.
  LoadPlatformProfileFromHive();
  EXPECT_EQ(CurrentPlatformProfile().windowsVersion, 601);
  EXPECT_TRUE(CurrentPlatformProfile().safeMode);
  // With version 601 in the profile, UserInterfaceExports reports GetPointerInfo as absent.
  EXPECT_FALSE(UserInterfaceExports("GetPointerInfo"));
  ASSERT_TRUE(DeleteTree(kUser, key).ok());
  LoadPlatformProfileFromHive();
  // Once the key is gone, reloading falls back to the values of a default-constructed profile.
  EXPECT_EQ(CurrentPlatformProfile().windowsVersion, PlatformProfile{}.windowsVersion);
  EXPECT_FALSE(CurrentPlatformProfile().safeMode);
}

}  // namespace
}  // namespace mv
