// A run's record: the JSON line it is written as, whatever its texts hold,
// and what a line read back must be.
#include <gtest/gtest.h>

#include <string>

#include "programming/json_document.h"
#include "programming/run_record.h"

namespace qvr {
namespace {

const std::string Replacement = "\xEF\xBF\xBD";

// Whatever its texts hold, a record is one line of valid JSON within its
// bound, and reads back: texts that are not UTF-8 get U+FFFD in place of
// their bad bytes, and escapes never push the line past its bound.
struct RecordTextCase {
  const char* name;
  std::string written;  // into every free text of the record
  std::string read;     // the record's text, read back; empty: a part of what was written
};

class RecordTexts : public ::testing::TestWithParam<RecordTextCase> {};

TEST_P(RecordTexts, LineIsValidJsonWithinItsBound) {
  const RecordTextCase& c = GetParam();
  RunRecord record;
  record.program = record.user = record.route = record.card = record.text = c.written;
  record.image = RecordVersion{4, 2, 1, 0};
  record.firmwareBefore = 0x04010000;
  const std::string line = RecordLine(record);
  EXPECT_LE(line.size(), MaxRecordSize);
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  for (char ch : line.substr(0, line.size() - 1))
    EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << "raw control character in " << line;
  const auto object = ParseJsonObject(line);
  ASSERT_TRUE(object) << line;
  const std::string text = RecordText(*object, "text");
  if (c.read.empty()) {
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(c.written.rfind(text, 0), 0u) << text;
  } else {
    EXPECT_EQ(text, c.read);
  }
  EXPECT_EQ(RecordText(*object, "outcome"), "interrupted");
  EXPECT_TRUE((*object)["firmware_after"].is_null());
  EXPECT_EQ(RecordVersionText(*object, "image"), "Full Release 2.1.0");
  EXPECT_EQ(RecordVersionText(*object, "firmware_before"), "Full Release 1.0.0");
}

INSTANTIATE_TEST_SUITE_P(
    History, RecordTexts,
    ::testing::Values(
        RecordTextCase{"Plain", "Card Programmed", "Card Programmed"},
        RecordTextCase{"QuotesAndBackslashes", "a \"b\" \\c\\", "a \"b\" \\c\\"},
        RecordTextCase{"ControlCharacters", std::string("\x01\n\t\r\x1f\x7f", 6), std::string("\x01\n\t\r\x1f\x7f", 6)},
        RecordTextCase{"Utf8", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        RecordTextCase{"StrayByte", "a\xFFz", "a" + Replacement + "z"},
        RecordTextCase{"LongText", std::string(5000, 'x'), std::string(MaxRecordText, 'x')},
        RecordTextCase{"LongQuotes", std::string(5000, '"'), std::string(MaxRecordText, '"')},
        // Six bytes of escape for each: five such texts of MaxRecordText
        // bytes would not fit.
        RecordTextCase{"LongControlCharacters", std::string(5000, '\x01'), ""}),
    [](const auto& info) { return info.param.name; });

// Reading a line back takes one JSON object and nothing else.
struct ParseCase {
  const char* name;
  std::string text;
  bool accepted;
};

class JsonParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(JsonParse, AcceptsOnlyOneWellFormedObject) {
  EXPECT_EQ(ParseJsonObject(GetParam().text).has_value(), GetParam().accepted) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    History, JsonParse,
    ::testing::Values(ParseCase{"Empty", "{}", true}, ParseCase{"SpaceAround", " \t{ \"a\" : 1 }\r\n", true},
                      ParseCase{"Nothing", "", false}, ParseCase{"Array", "[{}]", false},
                      ParseCase{"Number", "1", false}, ParseCase{"Text", "\"{}\"", false},
                      ParseCase{"TrailingText", "{}x", false}, ParseCase{"TwoObjects", "{}{}", false},
                      ParseCase{"Comment", "{} // note", false}, ParseCase{"NotUtf8", "{\"a\":\"\xFF\"}", false},
                      ParseCase{"LoneSurrogate", R"({"a":"\ud800"})", false},
                      ParseCase{"CutShort", R"({"a":"x)", false}, ParseCase{"OpenObject", R"({"a":1)", false}),
    [](const auto& info) { return info.param.name; });

// A line read back is a record only whole: one object, its line feed at
// the end and nowhere else, within the bound.
std::string ObjectLine(std::size_t size) {
  const std::string head = "{\"text\":\"";
  const std::string tail = "\"}\n";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

struct LineCase {
  const char* name;
  std::string line;
  bool record;
};

class RecordLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(RecordLines, OnlyAWholeLineIsARecord) {
  EXPECT_EQ(RecordOfLine(GetParam().line).has_value(), GetParam().record);
}

INSTANTIATE_TEST_SUITE_P(History, RecordLines,
                         ::testing::Values(LineCase{"Object", "{}\n", true}, LineCase{"Empty", "", false},
                                           LineCase{"NoLineFeed", "{}", false}, LineCase{"TwoLines", "{}\n{}\n", false},
                                           LineCase{"LineFeedInside", "{\n}\n", false},
                                           LineCase{"NotAnObject", "[]\n", false},
                                           LineCase{"AtTheBound", ObjectLine(MaxRecordSize), true},
                                           LineCase{"PastTheBound", ObjectLine(MaxRecordSize + 1), false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qvr
