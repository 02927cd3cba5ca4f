// reg: looks at and changes the settings hive from the command line.
//
// The export format is a text file of lines:
//   # comment
//   key HKCU "SOFTWARE" "Halvorne" "Muravel"     one quoted string per key name component
//   value "Plugin" text "/opt/x.so"              text values
//   value "Count" dword 16                       32-bit values, decimal
//   value "Blob" binary 00ff10                   binary values, hexadecimal (may be empty)
// Quoted strings escape \ " and control bytes (\\ \" \n \r \t \xHH); everything else, UTF-8
// included, stands as it is, so any name survives a round trip.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/text.h"
#include "platform/registry/hive.h"

namespace {

// Printed only for --help or -h; a bad command line instead gets one line on standard error
// pointing here.
constexpr const char* kUsage =
    "usage: reg COMMAND ...\n"
    "  reg query KEY [NAME]          show a key's values and subkeys, or one value's data\n"
    "  reg add KEY                   create a key\n"
    "  reg add KEY NAME [--type text|dword|binary] DATA\n"
    "                                set a value (dword: decimal or 0x hex; binary: hex digits)\n"
    "  reg delete KEY NAME           delete a value\n"
    "  reg delete KEY --tree         delete a key with everything below it (not a root)\n"
    "  reg export KEY FILE           write a key and its subkeys to FILE (- for standard output)\n"
    "  reg import FILE               read an export (- for standard input)\n"
    "KEY is HKCU, HKLM or HKCR (or HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT)\n"
    "\\-separated key names, e.g. HKCU\\SOFTWARE\\Halvorne\\Muravel.\n";

// Thrown by every parser and command below and caught only in main, which prints the reason and
// exits with 1.
struct Failure {
  std::string reason;
};

// An empty path means the root itself: Query, Export and Subkeys list the root's keys for it,
// while the hive calls that take a path refuse it with kHiveBadName.
struct FullKey {
  mv::HiveRoot root;
  mv::KeyPath path;
};

// Only the part before the first backslash names the root, compared ASCII-case-insensitively; the
// rest goes through KeyPath's text constructor, which drops empty components, so
// "hkcu\\SOFTWARE\\\\X\\" gives kCurrentUser with {SOFTWARE, X}, and "HKCU" or "HKCU\\" give an
// empty path.
FullKey ParseKey(const std::string& text) {
  size_t separator = text.find('\\');
  std::string root = mv::AsciiLower(text.substr(0, separator));
  std::string rest = separator == std::string::npos ? "" : text.substr(separator + 1);
  if (root == "hkcu" || root == "hkey_current_user") return {mv::HiveRoot::kCurrentUser, rest};
  if (root == "hklm" || root == "hkey_local_machine") return {mv::HiveRoot::kLocalMachine, rest};
  if (root == "hkcr" || root == "hkey_classes_root") return {mv::HiveRoot::kClassesRoot, rest};
  throw Failure{"unknown root in key " + text + " (use HKCU, HKLM or HKCR)"};
}

// The short form ParseKey accepts, so exported key lines read back; kLocalMachine and any value
// outside the enum reach the HKLM return after the switch.
const char* RootName(mv::HiveRoot root) {
  switch (root) {
    case mv::HiveRoot::kCurrentUser:
      return "HKCU";
    case mv::HiveRoot::kClassesRoot:
      return "HKCR";
    case mv::HiveRoot::kLocalMachine:
      break;
  }
  return "HKLM";
}

// A type number stored outside the three named ones comes back from the database as is and is
// shown as "unknown".
const char* TypeName(mv::ValueType type) {
  switch (type) {
    case mv::ValueType::kText:
      return "text";
    case mv::ValueType::kDword:
      return "dword";
    case mv::ValueType::kBinary:
      return "binary";
  }
  return "unknown";
}

// Two lowercase digits per byte, high nibble first: bytes 0x0A 0xFF give "0aff"; no bytes give an
// empty string.
std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (char c : bytes) {
    text += kDigits[static_cast<unsigned char>(c) >> 4];
    text += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return text;
}

// Digits of either case; "0aFF" gives bytes 0x0A 0xFF, and empty text gives no bytes, which the
// three-word binary line relies on.
std::string FromHex(std::string_view text) {
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw Failure{"not a hexadecimal digit: " + std::string(1, c)};
  };
  if (text.size() % 2 != 0) throw Failure{"odd number of hexadecimal digits"};
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    bytes += static_cast<char>(digit(text[i]) * 16 + digit(text[i + 1]));
  }
  return bytes;
}

// Hex needs "0x" and at least one digit, so "0x10" gives 16 while a bare "0x" parses as decimal
// and fails at the 'x'. used must cover the whole text, and the minus check stops stoull from
// wrapping "-1" to a large number; 4294967296 is over the bound. The catch also turns stoull's own
// exceptions into this one message.
uint32_t ParseDword(const std::string& text) {
  try {
    size_t used = 0;
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    unsigned long long number = std::stoull(text, &used, hex ? 16 : 10);
    if (used != text.size() || number > 0xFFFFFFFFull || text.front() == '-') throw Failure{};
    return static_cast<uint32_t>(number);
  } catch (...) {
    throw Failure{"not a 32-bit number: " + text};
  }
}

// The form shown by query; text comes out unescaped, so the export writes text values through
// Quote instead. A dword shorter than 4 bytes shows as 0 through AsDword.
std::string DataText(const mv::HiveValue& value) {
  switch (value.type) {
    case mv::ValueType::kText:
      return value.data;
    case mv::ValueType::kDword:
      return std::to_string(value.AsDword());
    case mv::ValueType::kBinary:
      return Hex(value.data);
  }
  return Hex(value.data);
}

// For void results nothing is returned; if constexpr keeps value() from being called on
// Expected<void>.
template <typename T>
T Check(mv::Expected<T> result, const std::string& what) {
  if (!result) throw Failure{what + ": " + result.error().message};
  if constexpr (!std::is_void_v<T>) return std::move(result.value());
}

// ---- export format ----

std::string Quote(std::string_view text) {
  // The escapes keep each quoted word on one line, which Words reads back exactly: other control
  // bytes and DEL become \xHH (byte 0x01 gives \x01), while bytes from 0x80 up pass unchanged, so
  // UTF-8 stays readable.
  std::string out = "\"";
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\x" + Hex(std::string(1, c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Splits one line into words; quoted words are unescaped.
std::vector<std::string> Words(const std::string& line, int lineNumber) {
  // Carriage returns count as blanks, so files with CRLF endings read like LF ones. Unquoted words
  // take no escapes; a quoted word ends at its closing quote, and "" yields an empty word, which
  // is how an empty value name survives.
  std::vector<std::string> words;
  auto fail = [&](const std::string& why) {
    return Failure{"line " + std::to_string(lineNumber) + ": " + why};
  };
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] != '"') {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
        word += line[i++];
      words.push_back(word);
      continue;
    }
    for (++i;; ++i) {
      if (i >= line.size()) throw fail("unterminated quoted text");
      char c = line[i];
      if (c == '"') break;
      if (c != '\\') {
        word += c;
        continue;
      }
      if (++i >= line.size()) throw fail("unterminated escape");
      switch (line[i]) {
        case '\\':
          word += '\\';
          break;
        case '"':
          word += '"';
          break;
        case 'n':
          word += '\n';
          break;
        case 'r':
          word += '\r';
          break;
        case 't':
          word += '\t';
          break;
        case 'x':
          // Two digits must follow the x, and one more byte for the closing quote; FromHex rejects
          // non-digits without a line number.
          if (i + 2 >= line.size()) throw fail("short \\x escape");
          word += FromHex(line.substr(i + 1, 2));
          // Leaves i on the second digit; the loop's ++i steps past it.
          i += 2;
          break;
        default:
          throw fail("unknown escape \\" + std::string(1, line[i]));
      }
    }
    ++i;  // past the closing quote
    words.push_back(word);
  }
  return words;
}

// The keys right below `key`, or below the root for an empty path.
std::vector<std::string> Subkeys(mv::HiveRoot root, const mv::KeyPath& key) {
  if (key.empty()) return Check(mv::EnumerateRootKeys(root), RootName(root));
  return Check(mv::EnumerateSubkeys(root, key), key.ToString());
}

// Depth-first: a key's line, then its values, then each subkey in folded order. Every key gets a
// line even without values, so empty keys come back on import.
void ExportKey(std::ostream& out, mv::HiveRoot root, const mv::KeyPath& key) {
  if (key.empty()) {  // a root holds no values of its own, only keys
    for (const std::string& subkey : Subkeys(root, key)) ExportKey(out, root, key.Child(subkey));
    return;
  }
  out << "key " << RootName(root);
  for (const std::string& component : key.components()) out << ' ' << Quote(component);
  out << '\n';
  for (const mv::HiveNamedValue& entry : Check(mv::EnumerateValues(root, key), key.ToString())) {
    out << "value " << Quote(entry.name) << ' ' << TypeName(entry.value.type) << ' ';
    // Text is quoted so spaces, quotes and newlines survive; dword and binary data are single bare
    // tokens, and empty binary data leaves the line ending after the type word.
    if (entry.value.type == mv::ValueType::kText) {
      out << Quote(entry.value.data);
    } else {
      out << DataText(entry.value);
    }
    out << '\n';
  }
  for (const std::string& subkey : Subkeys(root, key)) ExportKey(out, root, key.Child(subkey));
}

struct ImportStep {
  mv::HiveRoot root;
  mv::KeyPath key;
  std::optional<mv::HiveNamedValue> value;  // none: just the key
};

// current holds the last key line, and each value line belongs to it. Only a # as the first
// non-blank byte makes a comment; Words gets the untrimmed line so its error messages match the
// file.
std::vector<ImportStep> ParseExport(std::istream& in) {
  std::vector<ImportStep> steps;
  std::optional<FullKey> current;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string_view body = mv::Trim(line);
    if (body.empty() || body.front() == '#') continue;
    std::vector<std::string> words = Words(line, number);
    if (words.empty()) continue;
    auto fail = [&](const std::string& why) {
      return Failure{"line " + std::to_string(number) + ": " + why};
    };
    if (words[0] == "key") {
      if (words.size() < 2) throw fail("key without a root");
      std::vector<std::string> components(words.begin() + 2, words.end());
      // FromComponents takes each quoted name whole, so a backslash inside one stays in that
      // component instead of splitting it.
      current = FullKey{ParseKey(words[1]).root, mv::KeyPath::FromComponents(components)};
      // A root always exists; a line naming one alone only sets where values would go.
      if (!components.empty()) steps.push_back({current->root, current->path, std::nullopt});
    } else if (words[0] == "value") {
      if (!current) throw fail("value before any key");
      if (current->path.empty()) throw fail("a value cannot stand in a hive's root");
      // Three words are allowed only for binary, because empty hex data is written as nothing; an
      // empty text value is written as "" and keeps four words.
      if (words.size() != 4 && !(words.size() == 3 && words[2] == "binary")) {
        throw fail("value needs a name, a type and data");
      }
      std::string data = words.size() == 4 ? words[3] : "";
      mv::HiveValue value;
      if (words[2] == "text") {
        value = mv::HiveValue::Text(data);
      } else if (words[2] == "dword") {
        value = mv::HiveValue::Dword(ParseDword(data));
      } else if (words[2] == "binary") {
        value = mv::HiveValue::Binary(FromHex(data));
      } else {
        throw fail("unknown type " + words[2]);
      }
      // The name as written; SetValue keeps the spelling of a value that already exists.
      steps.push_back({current->root, current->path, mv::HiveNamedValue{words[1], value}});
    } else {
      throw fail("unknown line kind " + words[0]);
    }
  }
  return steps;
}

// ---- commands ----

int Query(const std::vector<std::string>& args) {
  // With NAME only the data is printed; without, the values and then the subkeys, each subkey
  // appended to KEY as the user typed it. A root has no values, so the value listing is skipped
  // for an empty path.
  if (args.size() < 1 || args.size() > 2) throw Failure{"query takes KEY [NAME]"};
  FullKey key = ParseKey(args[0]);
  if (args.size() == 2) {
    std::cout << DataText(Check(mv::QueryValue(key.root, key.path, args[1]), args[1])) << '\n';
    return 0;
  }
  if (!key.path.empty()) {
    for (const mv::HiveNamedValue& entry :
         Check(mv::EnumerateValues(key.root, key.path), args[0])) {
      std::cout << (entry.name.empty() ? "(default)" : entry.name) << '\t'
                << TypeName(entry.value.type) << '\t' << DataText(entry.value) << '\n';
    }
  }
  for (const std::string& subkey : Subkeys(key.root, key.path)) {
    std::cout << args[0] << '\\' << subkey << '\n';
  }
  return 0;
}

// --type counts only right after NAME with exactly one word after it: "N --type dword 16" sets
// dword 16, while "N --type" leaves one word and stores the text "--type".
int Add(const std::vector<std::string>& args) {
  if (args.empty()) throw Failure{"add takes KEY [NAME [--type TYPE] DATA]"};
  FullKey key = ParseKey(args[0]);
  if (args.size() == 1) {
    Check(mv::CreateKey(key.root, key.path), args[0]);
    return 0;
  }
  std::string type = "text";
  std::vector<std::string> rest(args.begin() + 2, args.end());
  if (rest.size() == 3 && rest[0] == "--type") {
    type = rest[1];
    rest.erase(rest.begin(), rest.begin() + 2);
  }
  if (rest.size() != 1) throw Failure{"add takes KEY NAME [--type TYPE] DATA"};
  mv::HiveValue value;
  if (type == "text") {
    value = mv::HiveValue::Text(rest[0]);
  } else if (type == "dword") {
    value = mv::HiveValue::Dword(ParseDword(rest[0]));
  } else if (type == "binary") {
    value = mv::HiveValue::Binary(FromHex(rest[0]));
  } else {
    throw Failure{"unknown type " + type + " (text, dword or binary)"};
  }
  Check(mv::SetValue(key.root, key.path, args[1], value), args[1]);
  return 0;
}

// DeleteTree refuses an empty path, so "reg delete HKCU --tree" fails with a bad-name error and
// leaves the hive as it is.
int Delete(const std::vector<std::string>& args) {
  if (args.size() != 2) throw Failure{"delete takes KEY NAME or KEY --tree"};
  FullKey key = ParseKey(args[0]);
  if (args[1] == "--tree") {
    Check(mv::DeleteTree(key.root, key.path), args[0]);
  } else {
    Check(mv::DeleteValue(key.root, key.path, args[1]), args[1]);
  }
  return 0;
}

// The whole export is built in memory first, so a hive error thrown while reading leaves FILE
// unopened and untouched. Binary mode keeps the newlines as written.
int Export(const std::vector<std::string>& args) {
  if (args.size() != 2) throw Failure{"export takes KEY FILE"};
  FullKey key = ParseKey(args[0]);
  std::ostringstream text;
  text << "# settings hive export\n";
  ExportKey(text, key.root, key.path);
  if (args[1] == "-") {
    std::cout << text.str();
    return 0;
  }
  std::ofstream file(args[1], std::ios::binary | std::ios::trunc);
  file << text.str();
  // A file that could not be opened has its failbit set already, so this one check covers opening
  // and writing.
  if (!file.flush()) throw Failure{"cannot write " + args[1]};
  return 0;
}

// Each step is its own hive transaction: a storage error partway leaves the earlier steps written.
int Import(const std::vector<std::string>& args) {
  if (args.size() != 1) throw Failure{"import takes FILE"};
  std::vector<ImportStep> steps;
  if (args[0] == "-") {
    steps = ParseExport(std::cin);
  } else {
    std::ifstream file(args[0], std::ios::binary);
    if (!file) throw Failure{"cannot open " + args[0]};
    steps = ParseExport(file);
  }
  // The whole file is read before anything is written, so a damaged file changes nothing.
  for (const ImportStep& step : steps) {
    if (step.value) {
      Check(mv::SetValue(step.root, step.key, step.value->name, step.value->value),
            step.key.ToString());
    } else {
      Check(mv::CreateKey(step.root, step.key), step.key.ToString());
    }
  }
  return 0;
}

}  // namespace

// Exit codes: 0 success, 1 a failed command, 2 a missing or unknown command. Only Failure is
// caught.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << "reg: no command given (try reg --help)\n";
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    return 0;
  }
  std::string command = args[0];
  args.erase(args.begin());
  try {
    if (command == "query") return Query(args);
    if (command == "add") return Add(args);
    if (command == "delete") return Delete(args);
    if (command == "export") return Export(args);
    if (command == "import") return Import(args);
    std::cerr << "reg: unknown command " << command << " (try reg --help)\n";
    return 2;
  } catch (const Failure& failure) {
    // Reasons can hold names with newlines; flattening them keeps each error on one line of
    // standard error.
    std::string reason = failure.reason;
    for (char& c : reason) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    std::cerr << "reg: " << reason << '\n';
    return 1;
  }
}
