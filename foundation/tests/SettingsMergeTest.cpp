// The merge of one program's changes into a settings file another program saved meanwhile:
// plain values by key, list values item by item.

#include <gtest/gtest.h>

#include "foundation/SettingsMerge.h"

namespace
{
using Values = std::vector<std::pair<const char*, juce::String>>;

juce::StringPairArray valuesOf(const Values& values)
{
    // A StringPairArray ignores the case of its keys unless told otherwise, and a key given twice
    // keeps the last value.
    juce::StringPairArray out;
    for (const auto& [key, value] : values)
        out.set(key, value);
    return out;
}

// The items are joined without a line break at the end. Lists are compared as text, so their order
// counts too.
juce::String lines(std::initializer_list<const char*> items)
{
    juce::StringArray list;
    for (const auto* item : items)
        list.add(item);
    return list.joinIntoString("\n");
}

// The remembered systems: one "Device" per id ("A" named "a" is "Aa").
juce::String systems(std::initializer_list<const char*> entries)
{
    // The first character of an entry is the id and the rest is the name. The text has no XML
    // declaration and no line breaks, and a merged list must be printed in just this form to
    // compare as equal.
    juce::String xml = "<DeviceIDs>";
    for (const juce::String entry : entries)
        xml << "<Device id=\"" << entry.substring(0, 1) << "\" name=\"" << entry.substring(1) << "\"/>";
    return xml + "</DeviceIDs>";
}

// Tells the merge which keys hold lists: recent is newest first with at most 4 items, DeviceIDs is
// XML whose children are matched by their id. A key not named here is merged as one plain value.
qvr::ListValueForms forms()
{
    qvr::ListValueForm recent;
    recent.newestFirst = true;
    recent.maxItems = 4;
    qvr::ListValueForm remembered;
    remembered.items = qvr::ListValueForm::Items::xmlChildren;
    remembered.idAttribute = "id";
    return {{"recent", recent}, {"DeviceIDs", remembered}};
}

struct Case
{
    const char* name;
    Values onDisk; // what the other program saved
    Values before; // what this program read or saved last
    Values now;    // this program's values
    Values merged;
};

TEST(SettingsMergeTest, EachProgramsOwnChangesGoIntoWhatTheFileHolds)
{
    // The step from before to now is applied to onDisk. With before a b, now c a b and disk d a b,
    // only c is new, so it goes in front: c d a b. A step from a b to b takes a out of the disk's
    // list and leaves d. The full list differs: n came in and z fell off through the limit of 4,
    // which does not count as a removal. So the disk's z stays and y drops off instead: n z w x.
    const Case cases[] = {
        {"another program's new key stays",
         {{"A", "1"}, {"B", "2"}},
         {{"A", "1"}},
         {{"A", "1"}},
         {{"A", "1"}, {"B", "2"}}},
        {"a key this program changed", {{"A", "1"}}, {{"A", "1"}}, {{"A", "3"}}, {{"A", "3"}}},
        {"a key this program removed", {{"A", "1"}, {"B", "2"}}, {{"A", "1"}}, {}, {{"B", "2"}}},
        {"a key only the other changed keeps its newer value",
         {{"A", "5"}},
         {{"A", "1"}},
         {{"A", "1"}},
         {{"A", "5"}}},
        {"a key the other removed and this one left alone", {}, {{"A", "1"}}, {{"A", "1"}}, {}},
        {"each opened a document",
         {{"recent", lines({"d", "a", "b"})}},
         {{"recent", lines({"a", "b"})}},
         {{"recent", lines({"c", "a", "b"})}},
         {{"recent", lines({"c", "d", "a", "b"})}}},
        {"one reopened an older document",
         {{"recent", lines({"d", "a", "b"})}},
         {{"recent", lines({"a", "b"})}},
         {{"recent", lines({"b", "a"})}},
         {{"recent", lines({"b", "d", "a"})}}},
        {"one cleared the list",
         {{"recent", lines({"d", "a", "b"})}},
         {{"recent", lines({"a", "b"})}},
         {{"recent", ""}},
         {{"recent", "d"}}},
        {"one dropped a document gone from the disk",
         {{"recent", lines({"d", "a", "b"})}},
         {{"recent", lines({"a", "b"})}},
         {{"recent", "b"}},
         {{"recent", lines({"d", "b"})}}},
        {"a document pushed off a full list by one, reopened by the other",
         {{"recent", lines({"z", "w", "x", "y"})}},
         {{"recent", lines({"w", "x", "y", "z"})}},
         {{"recent", lines({"n", "w", "x", "y"})}},
         {{"recent", lines({"n", "z", "w", "x"})}}},
        {"the first list in a new file", {}, {}, {{"recent", lines({"a"})}}, {{"recent", "a"}}},
        {"each added a system",
         {{"DeviceIDs", systems({"Aa", "Bb"})}},
         {{"DeviceIDs", systems({"Aa"})}},
         {{"DeviceIDs", systems({"Aa", "Cc"})}},
         {{"DeviceIDs", systems({"Aa", "Bb", "Cc"})}}},
        {"one forgot a system the other kept",
         {{"DeviceIDs", systems({"Aa", "Bb"})}},
         {{"DeviceIDs", systems({"Aa"})}},
         {{"DeviceIDs", "<DeviceIDs/>"}},
         {{"DeviceIDs", systems({"Bb"})}}},
        {"one renamed a system, the other added one",
         {{"DeviceIDs", systems({"Aa", "Bb"})}},
         {{"DeviceIDs", systems({"Aa"})}},
         {{"DeviceIDs", systems({"Ax"})}},
         {{"DeviceIDs", systems({"Ax", "Bb"})}}},
        {"both added the same system",
         {{"DeviceIDs", systems({"Aa", "Bb"})}},
         {{"DeviceIDs", systems({"Aa"})}},
         {{"DeviceIDs", systems({"Aa", "Bb"})}},
         {{"DeviceIDs", systems({"Aa", "Bb"})}}},
        {"a list on disk that is no list is replaced whole",
         {{"DeviceIDs", "not xml <<<"}},
         {{"DeviceIDs", systems({"Aa"})}},
         {{"DeviceIDs", systems({"Aa", "Cc"})}},
         {{"DeviceIDs", systems({"Aa", "Cc"})}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto merged =
            qvr::mergeSettings(valuesOf(c.onDisk), valuesOf(c.before), valuesOf(c.now), forms());
        const auto expected = valuesOf(c.merged);
        // The loop below looks only at expected keys, so this check is what catches a key that
        // should be gone.
        EXPECT_EQ(merged.size(), expected.size()) << merged.getDescription();
        for (const auto& key : expected.getAllKeys())
            EXPECT_EQ(merged[key], expected[key]) << key;
    }
}
} // namespace
