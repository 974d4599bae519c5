// A document's bytes become text without reading past them: UTF-8 is checked (ill-formed
// sequences replaced, a character cut short at the end dropped), UTF-16 with its byte-order
// mark is decoded, and a whole document read from disk goes the same way. Runs under
// AddressSanitizer in CI, on buffers of exactly the document's length.

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bridge/core/DocumentFile.h"

namespace
{
juce::String decodeExactly(const std::string& bytes)
{
    auto exact = std::make_unique<char[]>(bytes.size());
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    return DocumentFile::decodeDocument(exact.get(), bytes.size());
}

TEST(DocumentTextTest, IllFormedUtf8IsReplacedAndNothingIsReadPastTheEnd)
{
    EXPECT_EQ(decodeExactly("<a name=\"\xC3\x9C"
                            "b\"/>"),
              juce::String::fromUTF8("<a name=\"\xC3\x9C"
                                     "b\"/>"));
    EXPECT_EQ(decodeExactly("\xEF\xBB\xBF<a/>"), "<a/>") << "a UTF-8 byte-order mark is skipped";
    EXPECT_EQ(decodeExactly("<a name=\"\xC0\xAF\"/>"),
              juce::String::fromUTF8("<a name=\"\xEF\xBF\xBD\xEF\xBF\xBD\"/>"));
    EXPECT_EQ(decodeExactly("<a/>\xE4"), "<a/>") << "a lead byte last";
    EXPECT_EQ(decodeExactly("<a/>\xF0\x9F"), "<a/>");
}

TEST(DocumentTextTest, Utf16WithItsByteOrderMarkIsDecoded)
{
    const std::string little("\xFF\xFE<\0a\0/\0>\0", 10);
    const std::string big("\xFE\xFF\0<\0a\0/\0>", 10);
    EXPECT_EQ(decodeExactly(little), "<a/>");
    EXPECT_EQ(decodeExactly(big), "<a/>");
}

TEST(DocumentTextTest, AFileEndingInALeadByteReadsAsItsWholeCharacters)
{
    const auto file = juce::File::createTempFile(".qvrcfg");
    const std::string bytes = "<configuration name=\"Studio \xE2\x88\x92 A\"/>\xE2\x88";
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
    juce::String text;
    ASSERT_TRUE(DocumentFile::readText(file, text).wasOk());
    EXPECT_EQ(text, juce::String::fromUTF8("<configuration name=\"Studio \xE2\x88\x92 A\"/>"));
    file.deleteFile();
}
} // namespace
