/*
 * Parses the text of a form description into a tree of objects and turns the raw property values
 * into numbers, words, texts, colours and lists. The parser goes line by line and keeps values as
 * written; the readers interpret them later, when a component asks for a certain type. Each object
 * and property carries its line number, so an error in either stage can name the place.
 */
#include "framework/FormDescription.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace framework {

DescriptionError::DescriptionError(int line, const std::string& message)
    : rtl::Exception("Form description, line " + std::to_string(line) + ": " + message), line_(line) {}

namespace {

// Removing '\r' lets files with CRLF line ends parse like the others. The result is a view into
// the argument, empty for a blank line.
std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Dots serve property names such as Fill.Color. They may not come first or last, and the early
// test for empty text keeps back() valid.
bool IsIdentifier(std::string_view text, bool allowDots) {
  if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) return false;
  for (char c : text) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (allowDots && c == '.'))) return false;
  }
  return text.back() != '.';
}

}  // namespace

// The stack holds the chain of unfinished objects with the innermost at the back, which is where
// properties and finished children go.
DescriptionObject ParseDescription(std::string_view text) {
  std::vector<DescriptionObject> open;  // the objects whose `end` has not come yet
  DescriptionObject root;
  bool haveRoot = false;
  int lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const auto newline = text.find('\n');
    const std::string_view line = Trim(text.substr(0, newline));
    // The last line may lack a newline; the rest then becomes empty and ends the loop.
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    if (line.empty() || line[0] == '#') continue;

    if (line.starts_with("object ")) {
      const std::string_view header = Trim(line.substr(7));
      const auto colon = header.find(':');
      if (colon == std::string_view::npos)
        throw DescriptionError(lineNumber, "expected \"object Name: Kind\"");
      const std::string_view name = Trim(header.substr(0, colon));
      const std::string_view kind = Trim(header.substr(colon + 1));
      if (!IsIdentifier(name, false) || !IsIdentifier(kind, false))
        throw DescriptionError(lineNumber, "expected \"object Name: Kind\"");
      // Only one object may stand at the top level; further ones must be nested inside it.
      if (open.empty() && haveRoot) throw DescriptionError(lineNumber, "a second top-level object");
      open.push_back({std::string(name), std::string(kind), lineNumber, {}, {}});
    } else if (line == "end") {
      if (open.empty()) throw DescriptionError(lineNumber, "\"end\" without \"object\"");
      // Taken off the stack first, so that back() is then the parent that receives it. With no
      // parent left, it is the root.
      DescriptionObject done = std::move(open.back());
      open.pop_back();
      if (open.empty()) {
        root = std::move(done);
        haveRoot = true;
      } else {
        open.back().children.push_back(std::move(done));
      }
    } else {
      // Splits at the first '=', so a value may contain more of them: Caption = "a=b" keeps "a=b".
      const auto equals = line.find('=');
      if (equals == std::string_view::npos)
        throw DescriptionError(lineNumber, "expected \"Name = value\", \"object\" or \"end\"");
      const std::string_view name = Trim(line.substr(0, equals));
      const std::string_view value = Trim(line.substr(equals + 1));
      if (!IsIdentifier(name, true)) throw DescriptionError(lineNumber, "bad property name");
      if (value.empty())
        throw DescriptionError(lineNumber, "property " + std::string(name) + " has no value");
      if (open.empty()) throw DescriptionError(lineNumber, "property outside any object");
      open.back().properties.push_back({std::string(name), std::string(value), lineNumber});
    }
  }
  // Names the innermost unfinished object and the line where it began.
  if (!open.empty())
    throw DescriptionError(open.back().line, "object " + open.back().name + " has no \"end\"");
  if (!haveRoot) throw DescriptionError(lineNumber, "no object described");
  return root;
}

void FailProperty(const DescriptionProperty& property, const std::string& why) {
  throw DescriptionError(property.line, property.name + ": " + why);
}

namespace {

// The whole text must be used up: "24px" stops after 24 and fails. A number too large for the type
// fails as well.
template <class Number>
Number ReadNumber(const DescriptionProperty& property, std::string_view text, const char* what) {
  Number value{};
  const auto* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (result.ec != std::errc{} || result.ptr != end) FailProperty(property, std::string("expected ") + what);
  return value;
}

}  // namespace

int ReadInt(const DescriptionProperty& property) {
  return ReadNumber<int>(property, property.value, "a whole number");
}

double ReadFloat(const DescriptionProperty& property) {
  return ReadNumber<double>(property, property.value, "a number");
}

bool ReadBool(const DescriptionProperty& property) {
  if (property.value == "True") return true;
  if (property.value == "False") return false;
  // FailProperty does not return, so no value is needed after it.
  FailProperty(property, "expected True or False");
}

std::string ReadText(const DescriptionProperty& property) {
  const std::string& value = property.value;
  if (value.size() < 2 || value.front() != '"' || value.back() != '"')
    FailProperty(property, "expected \"quoted text\"");
  std::string text;
  // Runs between the outer quotes, which the check above has made sure of.
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    char c = value[i];
    if (c == '\\') {
      // The character before the closing quote cannot be a backslash that starts an escape: in
      // "a\" the backslash is at 2 of 4 characters, so 2 + 2 >= 4 fails, and the last quote is not
      // taken as text.
      if (i + 2 >= value.size() || (value[i + 1] != '"' && value[i + 1] != '\\'))
        FailProperty(property, "only \\\" and \\\\ may follow a backslash");
      c = value[++i];
    } else if (c == '"') {
      FailProperty(property, "a quote inside text must be written \\\"");
    }
    text.push_back(c);
  }
  return text;
}

std::string ReadWord(const DescriptionProperty& property) {
  if (!IsIdentifier(property.value, false)) FailProperty(property, "expected a word");
  return property.value;
}

std::uint32_t ReadColor(const DescriptionProperty& property) {
  const std::string& value = property.value;
  // One 'x' and exactly eight digits, so the value fits 32 bits: xFF102030 gives 0xFF102030.
  if (value.size() != 9 || value[0] != 'x') FailProperty(property, "expected a colour xAARRGGBB");
  std::uint32_t color = 0;
  const auto result = std::from_chars(value.data() + 1, value.data() + value.size(), color, 16);
  if (result.ec != std::errc{} || result.ptr != value.data() + value.size())
    FailProperty(property, "expected a colour xAARRGGBB");
  return color;
}

std::vector<std::string> ReadList(const DescriptionProperty& property) {
  std::vector<std::string> items;
  std::string_view rest = property.value;
  while (true) {
    const auto comma = rest.find(',');
    // "24, 296" gives "24" and "296". After a trailing comma the rest is empty, so "24," is
    // refused as having an empty item.
    const std::string_view item = Trim(rest.substr(0, comma));
    if (item.empty()) FailProperty(property, "empty item in a list");
    items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return items;
}

}  // namespace framework
