// The checked reader: only regular files of bounded size, and XML that JUCE's recursive
// parser may be given. Runs under AddressSanitizer in CI.

#include <gtest/gtest.h>

#include "foundation/FileReader.h"
#include "testing/BadFiles.h"
#include "testing/ForkedChild.h"
#include "testing/TestSupport.h"

using namespace testing_support;

namespace
{
// Whatever is in the file's place, reading it comes back at once with a plain reason; a FIFO
// (no writer: an open for reading would wait for ever) is the case that hung programs.
TEST(FileReaderTest, OnlyRegularFilesOfBoundedSizeAreRead)
{
    TempDirectory dir;
    ASSERT_TRUE(makeFifo(dir.file("fifo")));
    ASSERT_TRUE(dir.file("folder").createDirectory());
    ASSERT_TRUE(dir.file("large").replaceWithText(juce::String::repeatedString("x", 2000)));
    ASSERT_TRUE(dir.file("good").replaceWithText("<a/>"));
    struct Row
    {
        juce::File file;
        juce::int64 maxBytes;
        const char* reason; // empty: read
    };
    const Row rows[] = {
        {dir.file("fifo"), qvr::kMaxFileBytes, "is a named pipe (FIFO), not a file"},
        {dir.file("folder"), qvr::kMaxFileBytes, "is a folder, not a file"},
        {juce::File("/dev/zero"), qvr::kMaxFileBytes, "is a device, not a file"},
        {dir.file("missing"), qvr::kMaxFileBytes, "does not exist"},
        {dir.file("large"), 1000, "is too large"},
        {dir.file("good"), qvr::kMaxFileBytes, ""},
    };
    const auto child = runInChild(
        [&]
        {
            for (const auto& row : rows)
            {
                SCOPED_TRACE(row.file.getFullPathName());
                juce::String text;
                const auto result = qvr::readFileText(row.file, text, row.maxBytes);
                if (juce::String(row.reason).isEmpty())
                {
                    EXPECT_TRUE(result.wasOk()) << result.getErrorMessage();
                    EXPECT_EQ(text, "<a/>");
                    continue;
                }
                EXPECT_TRUE(result.failed());
                EXPECT_TRUE(result.getErrorMessage().contains(row.file.getFullPathName()));
                EXPECT_TRUE(result.getErrorMessage().contains(row.reason)) << result.getErrorMessage();
            }
        },
        ChildOptions{false, std::chrono::milliseconds(10000)});
    EXPECT_TRUE(child.passed) << child.outcome;
}

// Lines come one at a time, within the bounds: a last line without its new line counts, an
// over-long line is skipped whole (not handed on cut), and a file longer than the bound is
// read only that far. What is not a regular file is refused as by the whole-file reader.
TEST(FileReaderTest, LinesAreReadOneAtATimeWithinTheBounds)
{
    TempDirectory dir;
    ASSERT_TRUE(makeFifo(dir.file("fifo")));
    ASSERT_TRUE(dir.file("folder").createDirectory());
    const auto longLine = juce::String::repeatedString("y", 40);
    ASSERT_TRUE(
        dir.file("lines").replaceWithText("one\r\n\n" + longLine + "\nthree\nlast", false, false, nullptr));
    struct Row
    {
        juce::File file;
        juce::int64 maxBytes;
        std::vector<std::string> lines;
        qvr::LinesRead read;
        const char* reason; // empty: read
    };
    const Row rows[] = {
        {dir.file("lines"), 1000, {"one\r", "", "three", "last"}, {false, 1}, ""},
        // Cut in the middle of "three": what follows the bound is no line.
        {dir.file("lines"), 48, {"one\r", ""}, {true, 1}, ""},
        {dir.file("fifo"), 1000, {}, {}, "is a named pipe (FIFO), not a file"},
        {dir.file("folder"), 1000, {}, {}, "is a folder, not a file"},
        {juce::File("/dev/zero"), 1000, {}, {}, "is a device, not a file"},
    };
    const auto child = runInChild(
        [&]
        {
            for (const auto& row : rows)
            {
                SCOPED_TRACE(row.file.getFullPathName() + " at most " + juce::String(row.maxBytes));
                std::vector<std::string> lines;
                qvr::LinesRead read;
                const auto result = qvr::readFileLines(
                    row.file, [&](std::string_view line) { lines.emplace_back(line); }, &read, row.maxBytes,
                    20);
                EXPECT_EQ(lines, row.lines);
                if (juce::String(row.reason).isEmpty())
                {
                    EXPECT_TRUE(result.wasOk()) << result.getErrorMessage();
                    EXPECT_EQ(read.cut, row.read.cut);
                    EXPECT_EQ(read.linesTooLong, row.read.linesTooLong);
                    continue;
                }
                EXPECT_TRUE(result.getErrorMessage().contains(row.reason)) << result.getErrorMessage();
            }
        },
        ChildOptions{false, std::chrono::milliseconds(10000)});
    EXPECT_TRUE(child.passed) << child.outcome;
}

// The nesting is counted as the parser descends; what it passes over (comments, CDATA,
// quoted attribute values, closed tags) does not count, and a document type is refused.
TEST(FileReaderTest, XmlIsCheckedBeforeTheParserSeesIt)
{
    struct Row
    {
        const char* name;
        juce::String text;
        bool accepted;
    };
    const auto nested = [](int depth) { return deeplyNestedXml(depth, "root"); };
    const Row rows[] = {
        {"99 levels inside the root", nested(99), true},
        {"100 levels inside the root", nested(100), false},
        {"200,000 levels", nested(200000), false},
        {"many siblings", "<r>" + juce::String::repeatedString("<a/><b x=\"1\"></b>", 5000) + "</r>", true},
        {"brackets in quotes and comments",
         "<?xml version=\"1.0\"?><r a=\"</x>\" b='<y>'><!-- <c><c><c> --><![CDATA[<d><d>]]></r>", true},
        {"a closing slash in quotes is no self-closing tag",
         "<r>" + juce::String::repeatedString("<a b=\"/\">", 150) + "</r>", false},
        {"document type", "<!DOCTYPE r [<!ENTITY e SYSTEM \"/dev/stdin\">]><r>&e;</r>", false},
        {"10,000 references in a value", "<r a=\"" + juce::String::repeatedString("&amp;", 10000) + "\"/>",
         true},
        {"an attribute of 1,000,000 references (minutes of parsing)",
         "<r a=\"" + juce::String::repeatedString("&lt;", 1000000) + "\"/>", false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(qvr::checkXmlText(row.text).wasOk(), row.accepted);
        juce::String whyNot;
        const auto parsed = qvr::parseXmlText(row.text, &whyNot);
        EXPECT_EQ(parsed != nullptr, row.accepted) << whyNot;
        if (!row.accepted)
        {
            EXPECT_TRUE(whyNot.contains("levels deep") || whyNot.contains("document type") ||
                        whyNot.contains("character references"))
                << whyNot;
        }
    }
}

TEST(FileReaderTest, ReadXmlFileSaysWhyAFileIsRefused)
{
    TempDirectory dir;
    const auto file = dir.file("doc.xml");
    struct Row
    {
        juce::String text;
        const char* reason;
    };
    const Row rows[] = {
        {"", "is empty"},
        {"just text", "is not well-formed XML"},
        {"<r a=\"1></r>", "is not well-formed XML (unmatched quotes)"},
        {deeplyNestedXml(200000), "nests its elements more than 100 levels deep"},
    };
    for (const auto& row : rows)
    {
        ASSERT_TRUE(file.replaceWithText(row.text));
        std::unique_ptr<juce::XmlElement> root;
        const auto result = qvr::readXmlFile(file, root);
        EXPECT_TRUE(result.failed());
        EXPECT_EQ(root, nullptr);
        EXPECT_EQ(result.getErrorMessage(), "The file " + file.getFullPathName() + " " + row.reason)
            << result.getErrorMessage();
    }
}

// A file that cannot be used is moved beside, FIFO and all; a folder stays.
TEST(FileReaderTest, UnreadableFilesAreKeptBeside)
{
    TempDirectory dir;
    ASSERT_TRUE(makeFifo(dir.file("a.settings")));
    EXPECT_EQ(qvr::setAsideUnreadable(dir.file("a.settings")), dir.file("a.settings.unreadable"));
    EXPECT_TRUE(isFifo(dir.file("a.settings.unreadable")));
    EXPECT_FALSE(dir.file("a.settings").exists());

    ASSERT_TRUE(dir.file("b.settings").createDirectory());
    EXPECT_EQ(qvr::setAsideUnreadable(dir.file("b.settings")), juce::File());
    EXPECT_TRUE(dir.file("b.settings").isDirectory());
}
} // namespace
