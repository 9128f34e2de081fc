// Text from files shown without its control characters taking effect.
#include "platform/printable_text.h"

#include <gtest/gtest.h>

namespace qvr {
namespace {

// One case: the input text, whether line feeds are left as they are, and the exact text
// PrintableText must return for it.
struct EscapeCase {
  const char* name;
  std::string text;
  bool keepLineFeeds;
  std::string shown;
};

const EscapeCase Cases[] = {
    {"PlainTextStays", "S1130000 <file.q37> 100%", true, "S1130000 <file.q37> 100%"},
    {"LineFeedsKept", "Invalid line in <a>:\nxyz\n", true, "Invalid line in <a>:\nxyz\n"},
    {"LineFeedsWrittenOut", "one\ntwo", false, "one\\x0Atwo"},
    {"ColourAndClearScreen", "\x1b[31mred\x1b[2J", true, "\\x1B[31mred\\x1B[2J"},
    {"CarriageReturnForgesALine", "ok\rqvr-card: done", true, "ok\\x0Dqvr-card: done"},
    {"TabBellBackspaceNulDel", std::string("a\tb\a\b\0\x7F", 7), true, "a\\x09b\\x07\\x08\\x00\\x7F"},
    {"Utf8Stays", "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC \xF0\x9F\x98\x80", true,
     "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"C1ControlInUtf8",
     "a\xC2\x9B"
     "31mb",
     true, "a\\u009B31mb"},
    {"RawC1Byte",
     "a\x9B"
     "31m",
     true, "a\\x9B31m"},
    {"BrokenAndOverlongUtf8", "\xC3 \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82", true,
     "\\xC3 \\xC0\\xAF \\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80 \\xE2\\x82"},
};

class Printable : public testing::TestWithParam<EscapeCase> {};

TEST_P(Printable, ControlCharactersAreWrittenOut) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(platform::PrintableText(c.text, c.keepLineFeeds), c.shown);
}

// The case name becomes the test name, so each name must be unique and usable as an identifier.
INSTANTIATE_TEST_SUITE_P(Text, Printable, testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvr
