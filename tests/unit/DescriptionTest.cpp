/*
 * Tests the text descriptions of forms in two stages. Parsing turns the text into a tree of
 * objects with raw property values and line numbers; binding lets a TestForm build its components
 * from such a text and connect them to its published fields and methods. In both stages a mistake
 * must raise a DescriptionError that carries the line to look at, and the tables of bad inputs pin
 * down which line that is.
 */
#include <gtest/gtest.h>

#include "framework/Framework.h"

namespace {

using framework::DescriptionError;

TEST(DescriptionParser, ReadsObjectsPropertiesAndChildren) {
  const auto root = framework::ParseDescription(
      "# comment\n"
      "object Form1: TForm1\n"
      "  Caption = \"A \\\"quoted\\\" text\"\n"
      "  object Button1: TButton\n"
      "    Position = 24, 296\n"
      "  end\n"
      "end\n");
  EXPECT_EQ(root.name, "Form1");
  EXPECT_EQ(root.kind, "TForm1");
  ASSERT_EQ(root.properties.size(), 1u);
  // The parser leaves values as written; ReadText takes off the quotes and resolves the escaped
  // ones inside.
  EXPECT_EQ(framework::ReadText(root.properties[0]), "A \"quoted\" text");
  EXPECT_EQ(root.properties[0].line, 3);
  ASSERT_EQ(root.children.size(), 1u);
  EXPECT_EQ(root.children[0].properties[0].value, "24, 296");
  EXPECT_EQ(root.children[0].line, 4);
}

struct Malformed {
  const char* what;
  const char* text;
  int line;
};

void PrintTo(const Malformed& value, std::ostream* out) { *out << value.what; }

class MalformedDescription : public testing::TestWithParam<Malformed> {};

// The number must be available from Line() and also stand in the message itself.
TEST_P(MalformedDescription, NamesTheLine) {
  try {
    framework::ParseDescription(GetParam().text);
    FAIL() << "no error";
  } catch (const DescriptionError& error) {
    EXPECT_EQ(error.Line(), GetParam().line) << error.what();
    EXPECT_NE(std::string(error.what()).find("line " + std::to_string(GetParam().line)), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Parser, MalformedDescription,
                         testing::Values(Malformed{"missing_end", "object A: TA\n  X = 1\n", 1},
                                         Malformed{"end_without_object", "object A: TA\nend\nend\n", 3},
                                         Malformed{"no_colon", "object A TA\nend\n", 1},
                                         Malformed{"no_equals", "object A: TA\n  X 1\nend\n", 2},
                                         Malformed{"empty_value", "object A: TA\n  X =\nend\n", 2},
                                         Malformed{"property_outside", "X = 1\n", 1},
                                         Malformed{"two_roots", "object A: TA\nend\nobject B: TB\nend\n", 3},
                                         Malformed{"empty", "# nothing\n", 1}),
                         [](const auto& info) { return std::string(info.param.what); });

// A form whose description comes from the test.
class TestForm : public framework::TForm {
 public:
  TestForm(framework::TComponent* owner, std::string_view description)
      : TForm(owner, "TTestForm", description) {
    // Names in a description are matched with what is published here, so this has to happen before
    // CreateFromDescription() runs.
    PublishField("Button1", Button1);
    PublishField("Timer1", Timer1);
    PublishMethod("Clicked", &TestForm::Clicked);
    PublishMethod("Query", &TestForm::Query);
  }
  void Clicked(framework::TObject*) { ++clicks; }
  // Its additional bool& gives it another shape than Clicked, which is what the case of the
  // mismatched handler relies on.
  void Query(framework::TObject*, bool&) {}
  framework::TButton* Button1 = nullptr;
  framework::TTimer* Timer1 = nullptr;
  int clicks = 0;
};

std::string Describe(const std::string& formLines, const std::string& buttonLines) {
  return "object Form1: TTestForm\n" + formLines + "  object Button1: TButton\n" + buttonLines +
         "  end\n"
         "  object Timer1: TTimer\n"
         "  end\n"
         "end\n";
}

// Returns 0 when binding succeeds, which no real line can be. Exceptions of other types pass
// through and fail the test.
int LineOfError(const std::string& description) {
  TestForm form(nullptr, description);
  try {
    form.CreateFromDescription();
  } catch (const DescriptionError& error) {
    return error.Line();
  }
  return 0;
}

TEST(DescriptionBinding, BindsFieldsAndHandlers) {
  // The text is held in a local that outlives the form, whose constructor takes only a view of it.
  const std::string text = Describe("  OnCloseQuery = Query\n", "    OnClick = Clicked\n    Text = \"Go\"\n");
  TestForm form(nullptr, text);
  form.CreateFromDescription();
  ASSERT_NE(form.Button1, nullptr);
  ASSERT_NE(form.Timer1, nullptr);
  EXPECT_EQ(form.Button1->Name(), "Button1");
  // A real click shows that the name in the description led to the form's own method.
  form.Button1->Click();
  EXPECT_EQ(form.clicks, 1);
  EXPECT_TRUE(form.OnCloseQuery);
}

struct BadBinding {
  const char* what;
  std::string text;
  int line;
};

void PrintTo(const BadBinding& value, std::ostream* out) { *out << value.what; }

class BadBindingTest : public testing::TestWithParam<BadBinding> {};

TEST_P(BadBindingTest, StopsWithTheLine) { EXPECT_EQ(LineOfError(GetParam().text), GetParam().line); }

INSTANTIATE_TEST_SUITE_P(
    Binding, BadBindingTest,
    testing::Values(
        BadBinding{"missing_handler", Describe("", "    OnClick = Nowhere\n"), 3},
        BadBinding{"handler_of_wrong_shape", Describe("  OnCloseQuery = Clicked\n", ""), 2},
        BadBinding{"unknown_property", Describe("", "    Colour = 3\n"), 3},
        BadBinding{"bad_number", Describe("", "    Position = 24, x\n"), 3},
        BadBinding{"unquoted_text", Describe("", "    Text = Go\n"), 3},
        BadBinding{"bad_colour", Describe("  Fill.Color = red\n", ""), 2},
        BadBinding{"bad_word", Describe("  BorderStyle = Round\n", ""), 2},
        BadBinding{"field_of_wrong_kind", "object Form1: TTestForm\n  object Button1: TEdit\n  end\nend\n",
                   2},
        BadBinding{"component_without_field",
                   "object Form1: TTestForm\n  object Button9: TButton\n  end\nend\n", 2},
        BadBinding{"unknown_kind", "object Form1: TTestForm\n  object Button1: TSlider\n  end\nend\n", 2},
        BadBinding{"field_not_made", "object Form1: TTestForm\n  object Button1: TButton\n  end\nend\n", 1},
        BadBinding{"other_form", "object Form1: TOther\nend\n", 1}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
