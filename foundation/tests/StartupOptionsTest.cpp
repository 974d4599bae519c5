/*
 * Checks how startup options take their values from an XML file and how they are written back. The
 * options are static objects that register with the process-wide registry; the fixture adds the
 * same objects to a private one, writes files into a temporary folder, lets initialize read them
 * and looks at the options' values. As these objects outlive a test, the fixture restores the
 * defaults before and after it. A registry takes in a file only once, so a second read needs
 * another registry.
 */
#include "foundation/StartupOptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>

#include <sys/stat.h>
#include <unistd.h>

#include "testing/AllocationCounter.h"
#include "testing/TestSupport.h"

namespace
{
using testing_support::TempDirectory;

// Static like real options, so the process-wide registry never holds a dangling pointer.
StartupOptionBool sTestFlag("Flag", true);
StartupOptionInt32 sTestPort("port", 7);
StartupOptionInt64 sTestBig("Big", 5);
StartupOptionFloat sTestClipThreshold("ClipThreshold", 1e-05f);
StartupOptionString sTestName("Name", "default name");
StartupOptionInt32 sTestPortTwin("port", 100); // same name as sTestPort

using Value = std::variant<bool, int, long long, float, std::string>;

// Repeats the values given to the constructors, so it has to change together with them and with
// defaultValue. The twin is included because one test adds it to the fixture's registry.
void resetToDefaults()
{
    sTestFlag.value = true;
    sTestPort.value = 7;
    sTestBig.value = 5;
    sTestClipThreshold.value = 1e-05f;
    sTestName.value = "default name";
    sTestPortTwin.value = 100;
}

// The variant carries the type as well as the number: an int 7 and a long long 7 are different
// alternatives and compare as unequal. A name not tested for here ends up at the Name option.
Value currentValue(const std::string& name)
{
    if (name == "Flag")
        return sTestFlag.value;
    if (name == "port")
        return sTestPort.value;
    if (name == "Big")
        return sTestBig.value;
    if (name == "ClipThreshold")
        return sTestClipThreshold.value;
    return sTestName.value;
}

Value defaultValue(const std::string& name)
{
    if (name == "Flag")
        return true;
    if (name == "port")
        return 7;
    // The suffix selects the long long alternative. A plain 5 would be an int and would not equal
    // what sTestBig gives.
    if (name == "Big")
        return 5LL;
    if (name == "ClipThreshold")
        return 1e-05f;
    return std::string("default name");
}

const char* const kOptionNames[] = {"Flag", "port", "Big", "ClipThreshold", "Name"};

// A private registry per test: the process-wide one reads a file only once.
class StartupOptionsFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetToDefaults();
        // The order matters: the test of the written file expects the elements in the order the
        // options were added.
        for (StartupOption* option : std::initializer_list<StartupOption*>{&sTestFlag, &sTestPort, &sTestBig,
                                                                           &sTestClipThreshold, &sTestName})
            registry_.add(option);
    }
    void TearDown() override { resetToDefaults(); }

    std::string writeFile(const std::string& fileName, const std::string& text)
    {
        const juce::File file = dir_.file(fileName);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
        // return the path.
        EXPECT_TRUE(file.replaceWithText(text, false, false, nullptr));
        return file.getFullPathName().toStdString();
    }

    std::string writeOptions(const std::string& fileName, const std::string& body)
    {
        return writeFile(fileName,
                         "<?xml version=\"1.0\"?>\n<StartupOptions>\n" + body + "</StartupOptions>\n");
    }

    TempDirectory dir_;
    StartupOptions registry_;
};

TEST(StartupOptionRegistrationTest, ConstructorsRegisterWithTheProcessRegistry)
{
    const auto& registered = Singleton<StartupOptions>::getInstance()->getOptions();
    for (const StartupOption* option : std::initializer_list<const StartupOption*>{
             &sTestFlag, &sTestPort, &sTestBig, &sTestClipThreshold, &sTestName})
        EXPECT_NE(registered.end(), std::find(registered.begin(), registered.end(), option));
    EXPECT_EQ("StartupOptionInt64", sTestBig.getTypeName());
    EXPECT_EQ("ClipThreshold", sTestClipThreshold.getOptionName());
}

struct ValueCase
{
    const char* type;
    const char* name;
    const char* valueText; // nullptr: no value attribute
    // Has the type of the option called name, not of the type attribute: a StartupOptionFloat
    // element called port leaves the int 7 in place.
    Value expected;
};

// Numbers are read from the front: leading spaces are skipped, 0x starts a hexadecimal number
// (0x1F is 31), reading stops at the first character that does not fit (12abc gives 12), and text
// that starts with no number gives 0. A bool is true for a number other than 0 or for the word
// true, also in capitals, so yes is false. A missing value attribute gives zero, false or an empty
// string, not the default.
const ValueCase kValueCases[] = {
    {"StartupOptionInt32", "port", "0x1F", 31},
    {"StartupOptionInt32", "port", "0XfF", 255},
    {"StartupOptionInt32", "port", "12abc", 12},
    {"StartupOptionInt32", "port", "abc", 0},
    {"StartupOptionInt32", "port", "  -42", -42},
    {"StartupOptionInt32", "port", nullptr, 0},
    {"StartupOptionInt64", "Big", "9000000000", 9000000000LL},
    {"StartupOptionInt64", "Big", "0x100000000", 0x100000000LL},
    {"StartupOptionInt64", "Big", "x1", 0LL},
    {"StartupOptionInt64", "Big", nullptr, 0LL},
    {"StartupOptionBool", "Flag", "1", true},
    {"StartupOptionBool", "Flag", "0x2", true},
    {"StartupOptionBool", "Flag", "TRUE", true},
    {"StartupOptionBool", "Flag", "True", true},
    {"StartupOptionBool", "Flag", "0", false},
    {"StartupOptionBool", "Flag", "false", false},
    {"StartupOptionBool", "Flag", "yes", false},
    {"StartupOptionBool", "Flag", "", false},
    {"StartupOptionBool", "Flag", nullptr, false}, // not the default (true)
    {"StartupOptionFloat", "ClipThreshold", "0.25", 0.25f},
    {"StartupOptionFloat", "ClipThreshold", "2.5dB", 2.5f},
    {"StartupOptionFloat", "ClipThreshold", "loud", 0.0f},
    {"StartupOptionFloat", "ClipThreshold", nullptr, 0.0f},
    {"StartupOptionString", "Name", "a &amp; &quot;b&quot;", std::string("a & \"b\"")},
    {"StartupOptionString", "Name", "  spaced  ", std::string("  spaced  ")},
    {"StartupOptionString", "Name", nullptr, std::string()},
    // Name matches but type does not: the option keeps its value.
    {"StartupOptionInt32", "ClipThreshold", "7", 1e-05f},
    {"StartupOptionFloat", "port", "7.5", 7},
};

TEST_F(StartupOptionsFileTest, ValueTextsPerType)
{
    int index = 0;
    for (const ValueCase& c : kValueCases)
    {
        SCOPED_TRACE(std::string(c.type) + " " + c.name + " = " + (c.valueText ? c.valueText : "(missing)"));
        resetToDefaults();
        // Values are final after one successful read, so each row needs a new registry. It holds
        // the same five option objects.
        StartupOptions registry;
        for (StartupOption* option : registry_.getOptions())
            registry.add(option);

        std::string element = std::string("  <Option type=\"") + c.type + "\" name=\"" + c.name + "\"";
        if (c.valueText != nullptr)
            element += std::string(" value=\"") + c.valueText + "\"";
        element += "/>\n";
        ASSERT_TRUE(registry.initialize(writeOptions("case" + std::to_string(index++) + ".xml", element)));

        EXPECT_EQ(c.expected, currentValue(c.name));
        // No other option moved.
        for (const char* other : kOptionNames)
        {
            if (c.name != std::string(other))
            {
                EXPECT_EQ(defaultValue(other), currentValue(other)) << other;
            }
        }
    }
}

TEST_F(StartupOptionsFileTest, FirstMatchingElementWins)
{
    const std::string path =
        writeOptions("first.xml",
                     "  <Option name=\"port\" value=\"1\"/>\n"               // no type
                     "  <Option type=\"StartupOptionInt32\" value=\"2\"/>\n" // no name
                     "  <Option type=\"StartupOptionFloat\" name=\"port\" value=\"3\"/>\n"
                     "  <Option type=\"StartupOptionInt32\" name=\"Port\" value=\"9\"/>\n" // other case
                     "  <Other type=\"StartupOptionInt32\" name=\"port\" value=\"4\"/>\n"
                     "  <Option type=\"StartupOptionInt32\" name=\"port\" value=\"5\"/>\n"
                     "  <Option type=\"StartupOptionInt32\" name=\"port\" value=\"6\"/>\n");
    // The first five elements each miss in one respect: no type, no name, another type, another
    // letter case, another tag. The sixth is the first full match and gives 5, and the seventh
    // does not replace that with 6.
    ASSERT_TRUE(registry_.initialize(path));
    EXPECT_EQ(5, sTestPort.value);
}

TEST_F(StartupOptionsFileTest, DuplicateRegistrationsAreBothSet)
{
    // Both options match the element by type and name, so it must set the two of them and not stop
    // at the one added first.
    registry_.add(&sTestPortTwin);
    ASSERT_TRUE(registry_.initialize(
        writeOptions("twin.xml", "<Option type=\"StartupOptionInt32\" name=\"port\" value=\"8\"/>")));
    EXPECT_EQ(8, sTestPort.value);
    EXPECT_EQ(8, sTestPortTwin.value);
}

TEST_F(StartupOptionsFileTest, FailedReadsChangeNothingAndAreRetried)
{
    // There is no file here yet. The same path is filled further down to show that a failed read
    // can be repeated.
    const std::string path = dir_.file("options.xml").getFullPathName().toStdString();
    EXPECT_FALSE(registry_.initialize(path)); // missing
    EXPECT_FALSE(registry_.initialize(writeFile("empty.xml", "")));
    // The option element is complete but the root is not closed. port has to stay at 7, so no
    // value may be applied from a document that fails to parse.
    EXPECT_FALSE(
        registry_.initialize(writeFile("broken.xml", "<StartupOptions><Option type=\"StartupOptionInt32\" "
                                                     "name=\"port\" value=\"3\"/>")));
    EXPECT_FALSE(registry_.initialize(dir_.get().getFullPathName().toStdString())); // a folder
    // A FIFO would block the reader until something writes to it: it is not read at all.
    const std::string fifo = dir_.file("options.fifo").getFullPathName().toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(registry_.initialize(fifo));
    EXPECT_FALSE(registry_.isInitialized());
    EXPECT_EQ(7, sTestPort.value);

    writeOptions("options.xml", "<Option type=\"StartupOptionInt32\" name=\"port\" value=\"11\"/>");
    EXPECT_TRUE(registry_.initialize(path));
    EXPECT_EQ(11, sTestPort.value);

    // Values are final after the first successful read, whatever the path.
    const std::string other =
        writeOptions("other.xml", "<Option type=\"StartupOptionInt32\" name=\"port\" value=\"12\"/>");
    // This call and the next return true because the registry is already initialized, even for a
    // file that does not exist, and the 12 is not taken over.
    EXPECT_TRUE(registry_.initialize(other));
    EXPECT_TRUE(registry_.initialize(dir_.file("absent.xml").getFullPathName().toStdString()));
    EXPECT_EQ(11, sTestPort.value);
}

// An option file far larger than any (here 400 MB, sparse: a well-formed file, then nothing
// but zeros) is refused unread and said so: the options keep their defaults, and the reader
// never holds the file, or any large part of it.
TEST_F(StartupOptionsFileTest, AnOverLongFileIsRefusedUnreadAndReported)
{
    // The file starts with a valid option, so port would become 11 if the reader took in just the
    // beginning.
    const std::string path =
        writeOptions("huge.xml", "<Option type=\"StartupOptionInt32\" name=\"port\" value=\"11\"/>\n");
    constexpr off_t kHugeBytes = 400LL * 1024 * 1024;
    ASSERT_EQ(::truncate(path.c_str(), kHugeBytes), 0);

    ::testing::internal::CaptureStderr();
    // Only initialize runs between start and stop, so the largest allocation counted is its own.
    // The 1 MB allowed lies well below the 8 MB limit in the message, so reading up to that limit
    // into one buffer would fail the check.
    testing_support::startCountingAllocations();
    const bool read = registry_.initialize(path);
    testing_support::stopCountingAllocations();
    const std::string told = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(read);
    EXPECT_FALSE(registry_.isInitialized());
    EXPECT_EQ(7, sTestPort.value);
    EXPECT_LT(testing_support::largestCountedAllocation(), 1024u * 1024);
    EXPECT_NE(told.find("huge.xml is too large (more than 8 MB)"), std::string::npos) << told;
    EXPECT_NE(registry_.getReadProblem().find("is too large"), std::string::npos)
        << registry_.getReadProblem();
}

TEST_F(StartupOptionsFileTest, WellFormedFileWithoutRootLeavesDefaults)
{
    // The read counts as a success because the XML is well formed, but an Option under another
    // root is not applied.
    EXPECT_TRUE(
        registry_.initialize(writeFile("other-root.xml", "<Options><Option type=\"StartupOptionInt32\" "
                                                         "name=\"port\" value=\"3\"/></Options>")));
    EXPECT_EQ(7, sTestPort.value);
}

TEST_F(StartupOptionsFileTest, WrittenFileReadsBackIntoTheSameValues)
{
    // The values are changed first because the file receives the current ones, not those given to
    // the constructors.
    sTestFlag.value = false;
    sTestPort.value = -31;
    sTestBig.value = -9000000000LL;
    sTestClipThreshold.value = 1e-05f;
    sTestName.value = "say \"hi\" & <go>";
    const std::string path = dir_.file("written.xml").getFullPathName().toStdString();
    ASSERT_TRUE(registry_.writeDefaultStartupOptionsFile(path));

    // 9.9999997e-06 is the float nearest to 1e-05, printed with eight significant digits. The
    // comparison after reading it back allows a small rounding difference.
    EXPECT_EQ("<StartupOptions>\n"
              "    <Option type=\"StartupOptionBool\" name=\"Flag\" value=\"false\"/>\n"
              "    <Option type=\"StartupOptionInt32\" name=\"port\" value=\"-31\"/>\n"
              "    <Option type=\"StartupOptionInt64\" name=\"Big\" value=\"-9000000000\"/>\n"
              "    <Option type=\"StartupOptionFloat\" name=\"ClipThreshold\" value=\"9.9999997e-06\"/>\n"
              "    <Option type=\"StartupOptionString\" name=\"Name\" value=\"say &quot;hi&quot; &amp; "
              "&lt;go&gt;\"/>\n"
              "</StartupOptions>\n",
              juce::File(path).loadFileAsString().toStdString());

    // Each option is moved away from its written value, so that only the file can bring it back.
    sTestFlag.value = true;
    sTestPort.value = 0;
    sTestBig.value = 0;
    sTestClipThreshold.value = 0.0f;
    sTestName.value.clear();
    StartupOptions reader;
    for (StartupOption* option : registry_.getOptions())
        reader.add(option);
    ASSERT_TRUE(reader.initialize(path));
    EXPECT_FALSE(sTestFlag.value);
    EXPECT_EQ(-31, sTestPort.value);
    EXPECT_EQ(-9000000000LL, sTestBig.value);
    EXPECT_FLOAT_EQ(1e-05f, sTestClipThreshold.value);
    EXPECT_EQ("say \"hi\" & <go>", sTestName.value);
}

TEST_F(StartupOptionsFileTest, WritingWhereNoFileCanBeOpenedFailsAndLeavesNoFile)
{
    // A regular file stands where the path needs a folder, so nothing can be created below it.
    const juce::File plain = dir_.file("plain");
    ASSERT_TRUE(plain.replaceWithText("x"));
    const juce::File below = plain.getChildFile("options.xml");
    EXPECT_FALSE(registry_.writeDefaultStartupOptionsFile(below.getFullPathName().toStdString()));
    EXPECT_FALSE(below.exists());
    // Here the target is the folder itself, which has to survive the failed attempt.
    EXPECT_FALSE(registry_.writeDefaultStartupOptionsFile(dir_.get().getFullPathName().toStdString()));
    EXPECT_TRUE(dir_.get().isDirectory());
}

} // namespace
