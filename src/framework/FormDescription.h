#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/Rtl.h"

// The form description: a window's layout and properties as data, read when the window is made.
//
//   object Form1: TForm1          a component: its name and its kind
//     Caption = "Form1"           a property: name = value
//     object Button1: TButton     a child, to its matching `end`
//       Position = 24, 296
//     end
//   end
//
// Values are numbers, "quoted UTF-8 text" (\" and \\ escape), words such as None or True,
// colours written xAARRGGBB, or lists separated by commas. A '#' starts a comment line.
namespace framework {

class DescriptionError : public rtl::Exception {
 public:
  DescriptionError(int line, const std::string& message);
  int Line() const { return line_; }

 private:
  int line_;
};

struct DescriptionProperty {
  std::string name;
  std::string value;  // as written; read with the Read* functions below
  int line = 0;
};

struct DescriptionObject {
  std::string name;
  std::string kind;
  int line = 0;
  std::vector<DescriptionProperty> properties;
  std::vector<DescriptionObject> children;
};

// Throws DescriptionError naming the line for anything malformed.
DescriptionObject ParseDescription(std::string_view text);

// Value readers; each throws DescriptionError naming the property's line.
int ReadInt(const DescriptionProperty& property);
double ReadFloat(const DescriptionProperty& property);
bool ReadBool(const DescriptionProperty& property);
std::string ReadText(const DescriptionProperty& property);
std::string ReadWord(const DescriptionProperty& property);
std::uint32_t ReadColor(const DescriptionProperty& property);
// A comma-separated list of plain items, such as "24, 296" or "LongTap, DoubleTap".
std::vector<std::string> ReadList(const DescriptionProperty& property);
[[noreturn]] void FailProperty(const DescriptionProperty& property, const std::string& why);

}  // namespace framework
