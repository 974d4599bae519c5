// Text from outside is checked before it is decoded: ill-formed UTF-8 (overlong forms,
// surrogates, code points past U+10FFFF, lone continuation bytes, sequences cut short) and
// NUL become U+FFFD, well-formed text passes unchanged, and nothing is read past the
// given length. The fuzz runs under AddressSanitizer in CI, on buffers of exactly the
// text's length.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/TextDecoding.h"

namespace
{
const std::string kFFFD = "\xEF\xBF\xBD";

struct TextCase
{
    const char* name;
    std::string bytes;
    std::string expected;
};

class TextDecodingTest : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(TextDecodingTest, IllFormedSequencesBecomeReplacementCharacters)
{
    const auto& c = GetParam();
    const std::string text = qvr::wellFormedText(c.bytes);
    EXPECT_EQ(text, c.expected);
    EXPECT_TRUE(qvr::isWellFormedText(text));
    EXPECT_EQ(qvr::isWellFormedText(c.bytes), c.bytes == c.expected);
    // The decoded string holds the same text (JUCE keeps well-formed UTF-8 as it is).
    std::vector<char> exact(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(qvr::decodeText(exact.data(), exact.size()).toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextDecodingTest,
    ::testing::Values(TextCase{"ascii", "Kick In", "Kick In"}, TextCase{"empty", "", ""},
                      TextCase{"two_three_four_byte_forms",
                               "\xC3\x9C"
                               "b \xE2\x88\x92 \xF0\x9F\x8E\xB8",
                               "\xC3\x9C"
                               "b \xE2\x88\x92 \xF0\x9F\x8E\xB8"},
                      TextCase{"highest_code_point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                      // An overlong '/' must never come out as '/'.
                      TextCase{"overlong_slash_repeated", "\xC0\xAF\xC0\xAF", kFFFD + kFFFD + kFFFD + kFFFD},
                      TextCase{"overlong_three_byte",
                               "a\xE0\x80\xAF"
                               "b",
                               "a" + kFFFD + kFFFD + kFFFD + "b"},
                      TextCase{"overlong_four_byte", "\xF0\x80\x80\xAF", kFFFD + kFFFD + kFFFD + kFFFD},
                      TextCase{"surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
                      TextCase{"past_10FFFF",
                               "\xF4\x90\x80\x80"
                               "x",
                               kFFFD + kFFFD + kFFFD + kFFFD + "x"},
                      TextCase{"five_byte_lead", "\xF8\x88\x80\x80\x80",
                               kFFFD + kFFFD + kFFFD + kFFFD + kFFFD},
                      TextCase{"lone_continuation",
                               "a\x80"
                               "b",
                               "a" + kFFFD + "b"},
                      TextCase{"lead_without_continuation",
                               "\xE4"
                               "ab",
                               kFFFD + "ab"},
                      TextCase{"sequence_broken_inside",
                               "\xE2\x88"
                               "x",
                               kFFFD + "x"},
                      TextCase{"nul_inside", std::string("a\0b", 3), "a" + kFFFD + "b"},
                      // A sender cuts names to their field: the last character's start goes.
                      TextCase{"cut_short_at_the_end", "Vox \xE2\x88", "Vox "},
                      TextCase{"lead_byte_last", "Vox \xF0", "Vox "}),
    [](const auto& info) { return std::string(info.param.name); });

// A text cut to a field of some bytes keeps whole characters only: the cut moves back to
// the start of a character that would not fit whole (two, three and four bytes long).
TEST(TextDecodingTest, FirstBytesEndBetweenTwoCharacters)
{
    const auto repeated = [](const std::string& piece, int times)
    {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    const std::string e = "\xC3\xA9";              // U+00E9, two bytes
    const std::string euro = "\xE2\x82\xAC";       // U+20AC, three bytes
    const std::string guitar = "\xF0\x9F\x8E\xB8"; // U+1F3B8, four bytes
    struct Cut
    {
        std::string text;
        size_t maxBytes;
        std::string expected;
    };
    const Cut cuts[] = {
        {"", 64, ""},
        {"Studio A", 64, "Studio A"},
        {repeated("a", 64), 64, repeated("a", 64)},
        {repeated("a", 300), 64, repeated("a", 64)},
        {repeated(e, 300), 64, repeated(e, 32)},
        {"a" + repeated(e, 300), 64, "a" + repeated(e, 31)},
        {repeated(euro, 30), 64, repeated(euro, 21)},
        {"ab" + repeated(euro, 30), 64, "ab" + repeated(euro, 20)},
        {"abc" + repeated(guitar, 20), 64, "abc" + repeated(guitar, 15)},
        {"abcd" + repeated(guitar, 20), 64, "abcd" + repeated(guitar, 15)},
        {guitar, 3, ""},
        {repeated(e, 300), 244, repeated(e, 122)},
    };
    for (const auto& cut : cuts)
    {
        const auto first = qvr::firstBytesOf(cut.text, cut.maxBytes);
        EXPECT_EQ(first, cut.expected) << cut.text.size() << " bytes cut to " << cut.maxBytes;
        EXPECT_LE(first.size(), cut.maxBytes);
        EXPECT_TRUE(qvr::isWellFormedText(first)) << cut.text.size() << " bytes cut to " << cut.maxBytes;
    }
}

// Random bytes, biased to the bytes that make and break sequences, in buffers of exactly
// their length: whatever they are, the result is well-formed, equal to the decoded string,
// and a well-formed input comes back unchanged.
TEST(TextDecodingFuzzTest, RandomBytesDecodeToWellFormedTextWithinTheirBuffer)
{
    std::mt19937 random(20261217);
    const unsigned char interesting[] = {0x00, 0x2F, 0x41, 0x7F, 0x80, 0x8F, 0x9F, 0xA0,
                                         0xAF, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED,
                                         0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
    for (int round = 0; round < 20000; ++round)
    {
        const size_t length = random() % 80;
        auto bytes = std::make_unique<char[]>(length == 0 ? 1 : length);
        for (size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<char>(random() % 2 == 0 ? interesting[random() % sizeof(interesting)]
                                                           : static_cast<unsigned char>(random() % 256));
        const std::string_view input(bytes.get(), length);
        const std::string text = qvr::wellFormedText(input);
        ASSERT_TRUE(qvr::isWellFormedText(text)) << "round " << round;
        if (qvr::isWellFormedText(input))
        {
            ASSERT_EQ(text, input) << "round " << round;
        }
        ASSERT_EQ(qvr::decodeText(bytes.get(), length).toStdString(), text) << "round " << round;
    }
}
} // namespace
