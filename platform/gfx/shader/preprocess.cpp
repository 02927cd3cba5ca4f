/*
 * Runs a C-like preprocessor over shader text and returns the surviving lines, each tagged with
 * its physical line number and an index into the caller's list of file names. The main text is
 * index 0 and each #include appends its name. ProcessFile splits the text into logical lines with
 * comments removed and continuations spliced. A line starting with # goes to Directive; any other
 * line, if it sits in an active branch, is macro-expanded by a fresh Expander and appended to
 * out_. #if and #elif conditions are rewritten for `defined`, expanded, then evaluated by
 * Condition on 64-bit integers. One Preprocessor holds the macro table, the #if stack, the output
 * and the included-byte total for a whole run, including recursive includes, so a macro defined in
 * an included file stays visible after it.
 */
#include "platform/gfx/shader/preprocess.h"

#include <cctype>
#include <map>
#include <optional>
#include <set>

#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace mv::gfx::shader {

namespace {

// Bounds that keep hostile text from costing more than a real shader would: an expanded line,
// the macro calls one line may make, nested includes and an included file's size.
constexpr std::size_t kMaxLineLength = 64 * 1024;
// Counted per Expander, and one Expander is made per text line or per condition. This therefore
// bounds the macro calls of a single line, not of the whole shader.
constexpr std::size_t kMaxExpansions = 20000;
// Macro expansions inside expansions, and parentheses and operators inside #if conditions, are
// read recursively: their depth is bounded so hostile text cannot exhaust the stack.
constexpr int kMaxNesting = 200;
// The main text has depth 0 and each include adds one, so up to eight nested includes are read.
constexpr int kMaxIncludeDepth = 8;
constexpr std::size_t kMaxIncludeSize = 1u << 20;
// Summed over every include of a run in included_. The file that pushes the total past this limit
// is refused even though it was already read.
constexpr std::size_t kMaxIncludedBytes = 4u << 20;

// line is the physical line on which the logical line starts.
struct LogicalLine {
  std::string text;
  std::uint32_t line = 0;
};

// Splices continued lines and removes comments; a block comment spanning lines leaves its lines
// empty, so every logical line keeps the number of the physical line it starts on.
std::vector<LogicalLine> SplitLines(std::string_view text) {
  std::vector<LogicalLine> lines;
  LogicalLine current{"", 1};
  std::uint32_t physical = 1;
  bool block = false, quoted = false;
  // The next line takes its number from physical, which has already moved past the newline. An
  // unclosed quote does not carry into it.
  auto endLine = [&] {
    lines.push_back(std::move(current));
    current = LogicalLine{"", physical};
    quoted = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    // Carriage returns are dropped wherever they appear, so CRLF text splits the same as LF text.
    if (c == '\r') continue;
    if (c == '\\' &&
        (next == '\n' || (next == '\r' && i + 2 < text.size() && text[i + 2] == '\n'))) {
      i += next == '\n' ? 1 : 2;
      ++physical;
      continue;
    }
    if (c == '\n') {
      ++physical;
      if (!block) endLine();
      continue;
    }
    if (block) {
      if (c == '*' && next == '/') {
        block = false;
        ++i;
        // The removed comment becomes a space, so tokens on either side of it do not fuse.
        current.text += ' ';
      }
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '/' && next == '*') {
      block = true;
      ++i;
      continue;
    }
    // ; and // skip to just before the newline, so the newline still ends the line and is counted.
    // A backslash at the end of such a comment therefore does not join the next line.
    if (!quoted && (c == ';' || (c == '/' && next == '/'))) {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      continue;
    }
    current.text += c;
  }
  if (!block) lines.push_back(std::move(current));
  return lines;
}

bool IdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The next preprocessing token of text from pos: an identifier, a number, or one character.
std::string_view NextToken(std::string_view text, std::size_t& pos) {
  std::size_t start = pos;
  char c = text[pos];
  bool number = std::isdigit(static_cast<unsigned char>(c)) ||
                (c == '.' && pos + 1 < text.size() &&
                 std::isdigit(static_cast<unsigned char>(text[pos + 1])));
  if (IdentifierStart(c)) {
    while (pos < text.size() && IdentifierChar(text[pos])) ++pos;
  } else if (number) {
    ++pos;
    while (pos < text.size()) {
      char d = text[pos];
      if ((d == '+' || d == '-') && (text[pos - 1] == 'e' || text[pos - 1] == 'E')) {
        ++pos;
      } else if (IdentifierChar(d) || d == '.') {
        ++pos;
      } else {
        break;
      }
    }
  } else {
    ++pos;
  }
  return text.substr(start, pos - start);
}

// Counts one level of recursion for as long as it lives.
class Nested {
 public:
  explicit Nested(int& depth) : depth_(depth) { ++depth_; }
  ~Nested() { --depth_; }
  Nested(const Nested&) = delete;
  Nested& operator=(const Nested&) = delete;

 private:
  int& depth_;
};

struct Macro {
  // Separates a macro defined as F() with no parameters from an object-like F; only the former
  // needs a following (.
  bool function = false;
  std::vector<std::string> parameters;
  std::string body;
};

// Holds only a reference to the macro table. Its counters belong to one expansion, so it must not
// outlive that table or be reused across lines.
class Expander {
 public:
  explicit Expander(const std::map<std::string, Macro>& macros) : macros_(macros) {}

  // Expands every macro of text into out; false when the result grows past the bounds.
  bool Expand(std::string_view text, std::set<std::string>& hidden, std::string& out) {
    // hidden holds the macros currently being expanded, so a macro never expands inside itself:
    // with #define A A, the text "A" stays "A". The length check runs after each token, so a
    // runaway expansion fails well before it grows far past the bound.
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::string_view token = NextToken(text, pos);
      auto found = IdentifierStart(token[0]) ? macros_.find(std::string(token)) : macros_.end();
      if (found == macros_.end() || hidden.count(found->first)) {
        out += token;
      } else if (!Invoke(found->first, found->second, text, pos, hidden, out)) {
        return false;
      }
      if (out.size() > kMaxLineLength) return false;
    }
    return true;
  }

 private:
  // Arguments are fully expanded before substitution, then the body is rescanned with the macro's
  // name hidden. With #define SQ(x) mul r1, x, x, the text "SQ(r0)" becomes "mul r1, r0, r0".
  bool Invoke(const std::string& name, const Macro& macro, std::string_view text, std::size_t& pos,
              std::set<std::string>& hidden, std::string& out) {
    if (++expansions_ > kMaxExpansions) return false;
    Nested nested(depth_);
    if (depth_ > kMaxNesting) return false;
    std::string body = macro.body;
    if (macro.function) {
      std::vector<std::string> arguments;
      if (!ReadArguments(text, pos, &arguments)) {
        // pos is left where it was, so the text after the bare name is scanned as usual.
        out += name;  // a function-like name without a call is left alone
        return true;
      }
      std::vector<std::string> expanded;
      for (const std::string& argument : arguments) {
        expanded.emplace_back();
        if (!Expand(argument, hidden, expanded.back())) return false;
      }
      body = Substitute(macro, expanded);
      if (body.size() > kMaxLineLength) return false;
    }
    hidden.insert(name);
    bool ok = Expand(body, hidden, out);
    hidden.erase(name);
    return ok;
  }

  // Only spaces and tabs may sit between the name and (. Commas split arguments only outside inner
  // parentheses, so "F((a,b), c)" gives "(a,b)" and "c", and "F()" gives one empty argument.
  // Without a closing ) it returns false and leaves pos unmoved.
  static bool ReadArguments(std::string_view text, std::size_t& pos,
                            std::vector<std::string>* arguments) {
    std::size_t at = pos;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at >= text.size() || text[at] != '(') return false;
    int depth = 0;
    std::string current;
    for (++at; at < text.size(); ++at) {
      char c = text[at];
      if (c == '(') ++depth;
      // A ) at depth 0 closes the call; any other ) just drops one level.
      if (c == ')' && depth-- == 0) {
        arguments->push_back(std::string(Trim(current)));
        pos = at + 1;
        return true;
      }
      if (c == ',' && depth == 0) {
        arguments->push_back(std::string(Trim(current)));
        current.clear();
        continue;
      }
      current += c;
    }
    return false;
  }

  // Replaces whole tokens only, so parameter x does not touch "xy". Because "." and "x" are
  // separate tokens, it does replace the swizzle in "r0.x". Parameters with no matching argument
  // stay as written, and extra arguments are ignored.
  static std::string Substitute(const Macro& macro, const std::vector<std::string>& arguments) {
    std::string result;
    std::size_t pos = 0;
    while (pos < macro.body.size()) {
      std::string_view token = NextToken(macro.body, pos);
      bool replaced = false;
      for (std::size_t i = 0; i < macro.parameters.size() && i < arguments.size(); ++i) {
        if (token == macro.parameters[i]) {
          result += arguments[i];
          replaced = true;
          break;
        }
      }
      if (!replaced) result += token;
    }
    return result;
  }

  const std::map<std::string, Macro>& macros_;
  std::size_t expansions_ = 0;
  int depth_ = 0;
};

// ---------------------------------------------------------------------------------------------
// #if expressions: C's integer operators on 64-bit values; names left after expansion are 0.

class Condition {
 public:
  // Keeps a view, so the expanded text must outlive the Condition.
  explicit Condition(std::string_view text) : text_(text) {}

  // The whole text must be consumed: "1 2" fails. A problem recorded deeper, such as division by
  // zero, takes precedence over the generic message.
  std::optional<std::int64_t> Evaluate(std::string* problem) {
    std::optional<std::int64_t> value = Ternary();
    Skip();
    if (!value || pos_ != text_.size()) {
      *problem = problem_.empty() ? "#if cannot read its condition" : problem_;
      return std::nullopt;
    }
    return value;
  }

 private:
  void Skip() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  // Leading whitespace is skipped before matching. The guards below keep a one-character operator
  // from taking the start of a longer one. For example, when the & level meets "&&", Take("&")
  // fails, so the && level above handles it.
  bool Take(std::string_view op) {
    Skip();
    if (text_.substr(pos_, op.size()) != op) return false;
    // "<" must not take the first character of "<<" or "<=", and so on.
    if (op.size() == 1 && pos_ + 1 < text_.size()) {
      char next = text_[pos_ + 1];
      if ((op == "<" || op == ">") && (next == op[0] || next == '=')) return false;
      if ((op == "&" || op == "|") && next == op[0]) return false;
      if ((op == "!" || op == "=") && next == '=') return false;
    }
    pos_ += op.size();
    return true;
  }

  // Right-associative, and both arms are always evaluated. The same holds for && and || in Binary,
  // so "0 && 1/0" still fails with division by zero.
  std::optional<std::int64_t> Ternary() {
    Nested nested(depth_);
    if (depth_ > kMaxNesting) {
      problem_ = "#if nests too deep";
      return std::nullopt;
    }
    auto condition = Binary(0);
    if (!condition || !Take("?")) return condition;
    auto yes = Ternary();
    if (!yes || !Take(":")) return std::nullopt;
    auto no = Ternary();
    if (!no) return std::nullopt;
    return *condition ? yes : no;
  }

  // Precedence climbing over the binary operators, loosest first.
  std::optional<std::int64_t> Binary(int level) {
    static const std::vector<std::vector<std::string_view>> kLevels = {{"||"},
                                                                       {"&&"},
                                                                       {"|"},
                                                                       {"^"},
                                                                       {"&"},
                                                                       {"==", "!="},
                                                                       {"<=", ">=", "<", ">"},
                                                                       {"<<", ">>"},
                                                                       {"+", "-"},
                                                                       {"*", "/", "%"}};
    if (level == static_cast<int>(kLevels.size())) return Unary();
    auto left = Binary(level + 1);
    while (left) {
      std::string_view op;
      for (std::string_view candidate : kLevels[level]) {
        if (Take(candidate)) {
          op = candidate;
          break;
        }
      }
      if (op.empty()) break;
      auto right = Binary(level + 1);
      if (!right) return std::nullopt;
      left = Apply(op, *left, *right);
    }
    return left;
  }

  std::optional<std::int64_t> Apply(std::string_view op, std::int64_t a, std::int64_t b) {
    // +, -, * and << are done in unsigned arithmetic, so overflow wraps instead of being
    // undefined. Shift counts are masked to 0..63, so 1 << 65 gives 2.
    auto ua = static_cast<std::uint64_t>(a), ub = static_cast<std::uint64_t>(b);
    // INT64_MIN / -1 would overflow and is reported with the same message as a zero divisor.
    if ((op == "/" || op == "%") && (b == 0 || (a == INT64_MIN && b == -1))) {
      problem_ = "#if divides by zero";
      return std::nullopt;
    }
    // Comparisons and logic results convert to 1 or 0.
    if (op == "||") return a || b;
    if (op == "&&") return a && b;
    if (op == "|") return a | b;
    if (op == "^") return a ^ b;
    if (op == "&") return a & b;
    if (op == "==") return a == b;
    if (op == "!=") return a != b;
    if (op == "<=") return a <= b;
    if (op == ">=") return a >= b;
    if (op == "<") return a < b;
    if (op == ">") return a > b;
    if (op == "<<") return static_cast<std::int64_t>(ua << (ub & 63));
    // >> shifts the signed value, which C++20 defines as arithmetic, so -8 >> 1 gives -4.
    if (op == ">>") return a >> (ub & 63);
    if (op == "+") return static_cast<std::int64_t>(ua + ub);
    if (op == "-") return static_cast<std::int64_t>(ua - ub);
    if (op == "*") return static_cast<std::int64_t>(ua * ub);
    if (op == "/") return a / b;
    return a % b;
  }

  std::optional<std::int64_t> Unary() {
    Nested nested(depth_);
    if (depth_ > kMaxNesting) {
      problem_ = "#if nests too deep";
      return std::nullopt;
    }
    if (Take("!")) {
      auto v = Unary();
      return v ? std::optional<std::int64_t>(!*v) : std::nullopt;
    }
    if (Take("~")) {
      auto v = Unary();
      return v ? std::optional<std::int64_t>(~*v) : std::nullopt;
    }
    if (Take("-")) {
      auto v = Unary();
      // Negation goes through unsigned, so -INT64_MIN wraps to itself instead of overflowing.
      return v ? std::optional<std::int64_t>(
                     static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(*v)))
               : std::nullopt;
    }
    if (Take("+")) return Unary();
    if (Take("(")) {
      auto v = Ternary();
      if (!v || !Take(")")) return std::nullopt;
      return v;
    }
    return Primary();
  }

  // An identifier still present after expansion is consumed and counts as 0. A leading 0x means
  // hex and any other leading 0 means octal. A character that is not a digit in the base yields
  // nothing: "0x1F" gives 31, while "08" and "1.5" fail. Values wrap modulo 2^64, and those above
  // INT64_MAX come out negative.
  std::optional<std::int64_t> Primary() {
    Skip();
    if (pos_ >= text_.size()) return std::nullopt;
    std::string_view token = NextToken(text_, pos_);
    if (IdentifierStart(token[0])) return 0;
    if (!std::isdigit(static_cast<unsigned char>(token[0]))) return std::nullopt;
    while (!token.empty() && (token.back() == 'u' || token.back() == 'U' || token.back() == 'l' ||
                              token.back() == 'L')) {
      token.remove_suffix(1);
    }
    int base = 10;
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
      base = 16;
      token.remove_prefix(2);
    } else if (token.size() > 1 && token[0] == '0') {
      base = 8;
    }
    std::uint64_t value = 0;
    for (char c : token) {
      int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : std::isxdigit(static_cast<unsigned char>(c))
                      ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                      : 99;
      if (digit >= base) return std::nullopt;
      value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    return static_cast<std::int64_t>(value);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string problem_;
  int depth_ = 0;
};

// ---------------------------------------------------------------------------------------------

struct Branch {
  // False when an enclosing #if is inactive. Then no part of this #if is evaluated or ever becomes
  // active.
  bool parentActive = true;
  bool taken = false;  // some branch of this #if was active
  bool active = false;
  // Once set, a later #elif or #else on the same #if is refused.
  bool sawElse = false;
};

class Preprocessor {
  using Problem = std::optional<std::string>;

 public:
  // files_ belongs to the caller. Include appends each included name, and that entry's index tags
  // its lines.
  explicit Preprocessor(std::vector<std::string>* files) : files_(files) {}

  Expected<std::vector<SourceLine>> Run(std::string_view text, const std::string& folder) {
    // The message already starts with its location, so the Error carries 0.
    if (Problem problem = ProcessFile(text, folder, 0, 0)) return Error{0, *problem};
    return std::move(out_);
  }

 private:
  std::string Where(std::uint16_t file, std::uint32_t line) const {
    std::string where = "line " + std::to_string(line);
    return file == 0 ? where : (*files_)[file] + " " + where;
  }

  Problem ProcessFile(std::string_view text, const std::string& folder, std::uint16_t file,
                      int depth) {
    // The #if depth at entry lets an #if left open inside an included file be blamed on that file,
    // not on the includer.
    std::size_t branches = branches_.size();
    for (LogicalLine& logical : SplitLines(text)) {
      std::string_view line = Trim(logical.text);
      Problem problem = !line.empty() && line[0] == '#' ? Directive(line.substr(1), folder, depth)
                                                        : Text(line, file, logical.line);
      if (problem) return Where(file, logical.line) + ": " + *problem;
    }
    if (branches_.size() != branches) {
      return (file == 0 ? std::string("the shader") : (*files_)[file]) + " ends inside #if";
    }
    return std::nullopt;
  }

  bool Active() const { return branches_.empty() || branches_.back().active; }

  // A fresh Expander per line restarts the expansion budget. A line that expands to nothing is
  // dropped, and the remaining lines keep their original numbers.
  Problem Text(std::string_view line, std::uint16_t file, std::uint32_t number) {
    if (line.empty() || !Active()) return std::nullopt;
    std::string expanded;
    std::set<std::string> hidden;
    if (!Expander(macros_).Expand(line, hidden, expanded)) return "macro expansion is too long";
    std::string_view trimmed = Trim(expanded);
    if (!trimmed.empty()) out_.push_back(SourceLine{std::string(trimmed), number, file});
    return std::nullopt;
  }

  Problem Directive(std::string_view rest, const std::string& folder, int depth) {
    rest = Trim(rest);
    std::size_t pos = 0;
    std::string name = rest.empty() || !IdentifierStart(rest[0])
                           ? std::string()
                           : std::string(NextToken(rest, pos));
    std::string_view argument = Trim(rest.substr(pos));
    // Conditional directives are handled even in inactive regions, so nesting stays balanced.
    // Every other directive, and a lone #, is ignored there.
    if (name == "if" || name == "ifdef" || name == "ifndef") return Open(name, argument);
    if (name == "elif" || name == "else" || name == "endif") return Continue(name, argument);
    if (!Active() || rest.empty()) return std::nullopt;
    if (name == "define") return Define(argument);
    if (name == "undef") {
      macros_.erase(std::string(argument));
      return std::nullopt;
    }
    if (name == "include") return Include(argument, folder, depth);
    if (name == "error") return "#error " + std::string(argument);
    if (name == "pragma" || name == "line") return std::nullopt;
    // A # followed by no name reports the next character, so "#123" gives "#1 is not a directive".
    return "#" + (name.empty() ? std::string(rest.substr(0, 1)) : name) + " is not a directive";
  }

  // Only a ( directly after the name makes a function-like macro: "#define F (x)" defines F with
  // body "(x)". A redefinition replaces the old macro without complaint.
  Problem Define(std::string_view argument) {
    std::size_t pos = 0;
    if (argument.empty() || !IdentifierStart(argument[0])) return "#define needs a name";
    std::string name(NextToken(argument, pos));
    Macro macro;
    if (pos < argument.size() && argument[pos] == '(') {
      macro.function = true;
      std::size_t close = argument.find(')', pos);
      if (close == std::string_view::npos) return "#define " + name + " lacks its )";
      std::string_view list = argument.substr(pos + 1, close - pos - 1);
      while (!Trim(list).empty()) {
        std::size_t comma = list.find(',');
        std::string_view parameter = Trim(list.substr(0, comma));
        if (parameter.empty() || !IdentifierStart(parameter[0])) {
          return "#define " + name + " has a bad parameter";
        }
        macro.parameters.emplace_back(parameter);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
      pos = close + 1;
    }
    macro.body = std::string(Trim(argument.substr(pos)));
    macros_[name] = std::move(macro);
    return std::nullopt;
  }

  // "defined NAME" and "defined(NAME)" become 1 or 0 before macros are expanded.
  std::string ReplaceDefined(std::string_view text) const {
    std::string result;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::string_view token = NextToken(text, pos);
      if (token != "defined") {
        result += token;
        continue;
      }
      std::size_t at = pos;
      while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
      bool paren = at < text.size() && text[at] == '(';
      if (paren) ++at;
      while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
      std::string_view name =
          at < text.size() && IdentifierStart(text[at]) ? NextToken(text, at) : "";
      while (paren && at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
      if (paren && at < text.size() && text[at] == ')') ++at;
      result += macros_.count(std::string(name)) ? " 1 " : " 0 ";
      pos = at;
    }
    return result;
  }

  Problem Evaluate(std::string_view argument, bool* value) {
    std::string expanded;
    std::set<std::string> hidden;
    if (!Expander(macros_).Expand(ReplaceDefined(argument), hidden, expanded)) {
      return "macro expansion is too long";
    }
    std::string problem;
    auto result = Condition(expanded).Evaluate(&problem);
    if (!result) return problem;
    *value = *result != 0;
    return std::nullopt;
  }

  // When the enclosing branch is inactive, the condition is not evaluated, so a bad expression
  // inside skipped text raises no error.
  Problem Open(const std::string& name, std::string_view argument) {
    Branch branch;
    branch.parentActive = Active();
    bool value = false;
    if (branch.parentActive) {
      if (name == "if") {
        if (Problem p = Evaluate(argument, &value)) return p;
      } else {
        std::size_t pos = 0;
        if (argument.empty() || !IdentifierStart(argument[0])) return "#" + name + " needs a name";
        bool defined = macros_.count(std::string(NextToken(argument, pos))) != 0;
        value = name == "ifdef" ? defined : !defined;
      }
    }
    branch.active = branch.parentActive && value;
    branch.taken = branch.active;
    branches_.push_back(branch);
    return std::nullopt;
  }

  // #endif pops the branch whatever its state. An #elif is evaluated only if its parent is active
  // and no earlier branch was taken. For #if 0 / #elif 1 / #else, only the #elif part is active.
  Problem Continue(const std::string& name, std::string_view argument) {
    if (branches_.empty()) return "#" + name + " without #if";
    Branch& branch = branches_.back();
    if (name == "endif") {
      branches_.pop_back();
      return std::nullopt;
    }
    if (branch.sawElse) return "#" + name + " after #else";
    bool value = name == "else";
    if (name == "elif" && branch.parentActive && !branch.taken) {
      if (Problem p = Evaluate(argument, &value)) return p;
    }
    branch.sawElse = name == "else";
    branch.active = branch.parentActive && !branch.taken && value;
    branch.taken = branch.taken || branch.active;
    return std::nullopt;
  }

  // "name" and <name> are treated alike. The depth check comes before any file is read. The same
  // file may be included again, within the depth limit.
  Problem Include(std::string_view argument, const std::string& folder, int depth) {
    if (argument.size() < 2 || !((argument.front() == '"' && argument.back() == '"') ||
                                 (argument.front() == '<' && argument.back() == '>'))) {
      return "#include takes a \"name\"";
    }
    std::string name(argument.substr(1, argument.size() - 2));
    if (folder.empty()) return "#include " + name + " is refused: the shader has no folder";
    std::string plain = ToSlashes(name);
    if (!PlainRelativePath(plain) || plain.find('/') != std::string::npos) {
      return "#include " + name + " is refused: only a plain file name beside the shader";
    }
    if (depth + 1 > kMaxIncludeDepth) return "#include nests too deep";
    auto path = JoinInside(folder, plain);
    if (!path) return "#include " + name + " is refused: " + path.error().message;
    auto text = ReadWholeFile(*path, kMaxIncludeSize);
    if (!text) return "#include " + name + " cannot be read: " + text.error().message;
    included_ += text->size();
    if (included_ > kMaxIncludedBytes) return "#include reads too much";
    // File indices are 16 bits, so the list may hold at most 0xFFFF names.
    if (files_->size() >= 0xFFFF) return "too many #include files";
    files_->push_back(plain);
    auto index = static_cast<std::uint16_t>(files_->size() - 1);
    return ProcessFile(*text, folder, index, depth + 1);
  }

  std::vector<std::string>* files_;
  std::map<std::string, Macro> macros_;
  std::vector<Branch> branches_;
  std::vector<SourceLine> out_;
  std::size_t included_ = 0;
};

}  // namespace

// A new Preprocessor per call, so macros and #if state never carry from one shader to the next.
Expected<std::vector<SourceLine>> Preprocess(std::string_view text, const std::string& folder,
                                             std::vector<std::string>* files) {
  return Preprocessor(files).Run(text, folder);
}

}  // namespace mv::gfx::shader
