// The forwarder's pure rules on tables of cases: the command tail and the job path cut from whole
// command lines, the display language from the stored value's bytes, and the copy-data block.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "forward.h"

namespace {

using forwarder::command_tail;
using forwarder::job_path;

const forwarder::lead_byte_set no_lead_bytes{};

// The lead bytes of code page 936 (GBK): 0x81 to 0xFE.
const forwarder::lead_byte_set gbk_lead_bytes = [] {
    forwarder::lead_byte_set set{};
    for (std::size_t byte = 0x81; byte <= 0xFE; ++byte) set[byte] = true;
    return set;
}();

struct tail_case {
    const char* name;
    std::string_view line;  // may hold a NUL before its end: the line ends at the first
    const forwarder::lead_byte_set* lead_bytes;
    std::string_view tail;
    std::optional<std::string_view> path;  // none: nothing is forwarded
};

const tail_case tail_cases[] = {
    {"quoted path", "QuellmarEx.exe \"C:\\jobs\\a.prn\"", &no_lead_bytes, "\"C:\\jobs\\a.prn\"", "C:\\jobs\\a.prn"},
    {"quoted program name with blanks", "\"C:\\Program Files\\Quellmar\\QuellmarEx.exe\" \"D:\\My Jobs\\a b.prn\"",
     &no_lead_bytes, "\"D:\\My Jobs\\a b.prn\"", "D:\\My Jobs\\a b.prn"},
    {"quotes in the middle of the program name", "C:\\Quell\" mar\"\\QuellmarEx.exe \"x.prn\"", &no_lead_bytes,
     "\"x.prn\"", "x.prn"},
    {"program name directly followed by the path", "QuellmarEx.exe\"C:\\a.prn\"", &no_lead_bytes, "", std::nullopt},
    {"13-byte path gives 15-byte tail", "QuellmarEx.exe \"C:\\jobs\\1.prn\"", &no_lead_bytes, "\"C:\\jobs\\1.prn\"",
     "C:\\jobs\\1.prn"},
    {"unclosed quote takes the whole line", "\"C:\\Program Files\\QuellmarEx.exe C:\\a.prn", &no_lead_bytes, "",
     std::nullopt},
    {"a later quote closes an open program name", "\"C:\\Quellmar\\QuellmarEx.exe \"C:\\a b.prn\"", &no_lead_bytes,
     "b.prn\"", ".prn"},
    {"tabs and blanks after the name", "QuellmarEx.exe \t \t\"C:\\a.prn\"", &no_lead_bytes, "\"C:\\a.prn\"", "C:\\a.prn"},
    {"control bytes end the name and are skipped", "QuellmarEx.exe\x01\x1f\x7f\"a\"", &no_lead_bytes, "\x7f\"a\"",
     "\"a"},
    {"tail without quotes loses its first and last byte", "QuellmarEx.exe abcdefgh", &no_lead_bytes, "abcdefgh",
     "bcdefg"},
    {"one-byte tail", "QuellmarEx.exe x", &no_lead_bytes, "x", ""},
    {"tail of two quotes", "QuellmarEx.exe \"\"", &no_lead_bytes, "\"\"", ""},
    {"blank after the closing quote", "QuellmarEx.exe \"C:\\a.prn\" ", &no_lead_bytes, "\"C:\\a.prn\" ",
     "C:\\a.prn\""},
    {"two quoted paths", "QuellmarEx.exe \"C:\\a.prn\" \"C:\\b.prn\"", &no_lead_bytes, "\"C:\\a.prn\" \"C:\\b.prn\"",
     "C:\\a.prn\" \"C:\\b.prn"},
    {"blanks inside the tail are kept", "QuellmarEx.exe  \" a \t b \"", &no_lead_bytes, "\" a \t b \"", " a \t b "},
    {"no arguments", "QuellmarEx.exe", &no_lead_bytes, "", std::nullopt},
    {"only blanks after the name", "QuellmarEx.exe  \t ", &no_lead_bytes, "", std::nullopt},
    {"empty line", "", &no_lead_bytes, "", std::nullopt},
    {"bytes above 0x7F belong to the name", "C:\\\xb4\xf2\xd3\xa1\\Q.exe \"\xb4\xf2.prn\"", &no_lead_bytes,
     "\"\xb4\xf2.prn\"", "\xb4\xf2.prn"},
    {"GBK program name and path pass unchanged", "C:\\\xb4\xf2\xd3\xa1\\Q.exe \"D:\\\xd7\xf7\xd2\xb5.prn\"",
     &gbk_lead_bytes, "\"D:\\\xd7\xf7\xd2\xb5.prn\"", "D:\\\xd7\xf7\xd2\xb5.prn"},
    // A lead byte takes the byte after it along, even a quote or a blank: that byte neither
    // switches the quoted state nor ends the name. The same lines without lead bytes differ.
    {"lead byte takes a quote along", "Q\x81\"x \"job\"", &gbk_lead_bytes, "\"job\"", "job"},
    {"the same quote without lead bytes", "Q\x81\"x \"job\"", &no_lead_bytes, "", std::nullopt},
    {"lead byte takes a blank along", "Q\x81 \"job\" x", &gbk_lead_bytes, "x", ""},
    {"the same blank without lead bytes", "Q\x81 \"job\" x", &no_lead_bytes, "\"job\" x", "job\" "},
    {"lead byte in the tail is not special", "Q.exe \x81\"", &gbk_lead_bytes, "\x81\"", ""},
    // A lead byte right before the NUL has no trail byte: the line ends at the NUL, and what
    // lies behind it in memory is never read as part of the line.
    {"lead byte before the end of the line", std::string_view("Q\x81\0 \"x\"", 7), &gbk_lead_bytes, "",
     std::nullopt},
    {"lead byte before the end of a quoted name", std::string_view("\"Q\x81\0 \"x\"", 8), &gbk_lead_bytes, "",
     std::nullopt},
};

// GoogleTest names a case by letters, digits and underscores only.
template <typename Info>
std::string case_name(const Info& info) {
    std::string name;
    for (const char ch : std::string_view(info.param.name)) {
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return name;
}

void PrintTo(const tail_case& c, std::ostream* out) { *out << c.name; }

class CommandTail : public testing::TestWithParam<tail_case> {};

TEST_P(CommandTail, CutsTheTailAndTheJobPath) {
    const tail_case& c = GetParam();
    const std::string line(c.line);  // owns the bytes, the NUL inside included, and a final NUL
    const std::string_view tail = command_tail(line.c_str(), *c.lead_bytes);
    EXPECT_EQ(tail, c.tail);
    // The tail is the end of the line itself, not a copy.
    EXPECT_EQ(tail.data() + tail.size(), line.c_str() + std::string_view(line.c_str()).size());
    const auto path = job_path(tail);
    ASSERT_EQ(path.has_value(), c.path.has_value());
    if (path) {
        EXPECT_EQ(*path, *c.path);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, CommandTail, testing::ValuesIn(tail_cases), case_name<testing::TestParamInfo<tail_case>>);

TEST(CommandTail, NullLineHasNoTail) { EXPECT_EQ(command_tail(nullptr, no_lead_bytes), ""); }

TEST(JobPath, KeepsEveryByteBetweenTheFirstAndTheLast) {
    std::string tail(32000, 'p');
    tail.front() = '"';
    tail.back() = '"';
    tail[1] = '\x01';
    tail[tail.size() - 2] = '\xff';
    const auto path = job_path(tail);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, tail.substr(1, tail.size() - 2));
    const forwarder::path_copy copy(*path);
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ(copy.path(), *path);
    EXPECT_NE(copy.path().data(), path->data());
    EXPECT_EQ(copy.path().data()[copy.path().size()], '\0');
}

struct language_case {
    const char* name;
    std::optional<std::vector<unsigned char>> value;  // none: no value
    uint16_t language;
};

const language_case language_cases[] = {
    {"missing", std::nullopt, 0x0804},
    {"empty", std::vector<unsigned char>{}, 0x0804},
    {"1 byte overwrites the low byte only", std::vector<unsigned char>{0x09}, 0x0809},
    {"1 byte zero", std::vector<unsigned char>{0x00}, 0x0800},
    {"2 bytes", std::vector<unsigned char>{0x09, 0x04}, 0x0409},
    {"3 bytes", std::vector<unsigned char>{0x11, 0x04, 0x07}, 0x0411},
    {"4 bytes", std::vector<unsigned char>{0x09, 0x04, 0x00, 0x00}, 0x0409},
    {"4 bytes with high word 1", std::vector<unsigned char>{0x09, 0x04, 0x01, 0x00}, 0x0409},
    {"4 bytes with high word FFFF", std::vector<unsigned char>{0x04, 0x0C, 0xFF, 0xFF}, 0x0C04},
    {"5 bytes", std::vector<unsigned char>{0x09, 0x04, 0x00, 0x00, 0x00}, 0x0804},
    {"8 bytes", std::vector<unsigned char>{0x09, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x0804},
};

void PrintTo(const language_case& c, std::ostream* out) { *out << c.name; }

class DisplayLanguage : public testing::TestWithParam<language_case> {};

TEST_P(DisplayLanguage, FollowsTheValueBytes) {
    const language_case& c = GetParam();
    if (c.value) {
        EXPECT_EQ(forwarder::display_language(c.value->data(), c.value->size()), c.language);
    } else {
        EXPECT_EQ(forwarder::display_language(nullptr, 0), c.language);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, DisplayLanguage, testing::ValuesIn(language_cases),
                         case_name<testing::TestParamInfo<language_case>>);

TEST(CopyData, FirstBlockCarriesTag68AndThePathWithItsNul) {
    const std::string paths[] = {"C:\\jobs\\1.prn", "", std::string(32765, 'j')};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path.size());
        const forwarder::copy_data block = forwarder::first_copy_data(path);
        EXPECT_EQ(block.tag, 68u);
        EXPECT_EQ(block.size, path.size() + 1);
        EXPECT_EQ(block.data, path.c_str());
        EXPECT_EQ(std::string_view(block.data, block.size), std::string_view(path.c_str(), path.size() + 1));
    }
    EXPECT_EQ(forwarder::kSecondTag, 69u);
}

}  // namespace
