#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/audiodevice/AudioChannelSetFormatCustomComponent.h"
#include "bridge/audiodevice/AudioDeviceMeterList.h"
#include "bridge/audiodevice/ChannelTypeCustomComponent.h"
#include "bridge/audiodevice/EditableTextCustomComponent.h"
#include "display/QVRColours.h"

// The meter list of the audio-device set-up: rows built from the meters, the input columns,
// and channel placement by click and by drag and drop, driven through the cells' own mouse
// and drag-and-drop operations.

namespace
{
using CT = juce::AudioChannelSet::ChannelType;
using Row = AudioDeviceMeterList::Row;
constexpr CT _ = CT::unknown;

AudioDeviceMeterInfo meter(AudioChannelSetFormat format, AudioDeviceMeterInfo::ChannelMapping mapping = {})
{
    AudioDeviceMeterInfo m;
    m.pluginID = PluginID::createRandom();
    m.name = "Meter";
    m.audioChannelSetFormat = format;
    m.channelMapping = std::move(mapping);
    return m;
}

juce::MouseEvent mouseEventOn(juce::Component& component, juce::ModifierKeys mods = {})
{
    const juce::Point<float> centre(14.0f, 14.0f);
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), centre, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component,
                            &component, juce::Time::getCurrentTime(), centre, juce::Time::getCurrentTime(), 1,
                            false);
}

// A list over its own set-up, laid out so that the table makes its cells.
struct ListRig
{
    explicit ListRig(std::vector<AudioDeviceMeterInfo> meters, unsigned int inputs)
    {
        info.meters = std::move(meters);
        list = std::make_unique<AudioDeviceMeterList>(info);
        list->setBounds(0, 0, 900, 300);
        list->setNumberOfInputs(inputs);
        list->getTable().updateContent();
    }

    ChannelTypeCustomComponent& cell(int row, int index)
    {
        auto* c = list->getChannelCell(row, index + AudioDeviceMeterList::kFirstChannelColumn);
        EXPECT_NE(c, nullptr) << "row " << row << " cell " << index;
        return *c;
    }
    void click(int row, int index, juce::ModifierKeys mods = {})
    {
        auto& c = cell(row, index);
        c.mouseDown(mouseEventOn(c, mods));
    }
    // A drop of the cell at `from` onto the cell at `to`, as the container delivers it.
    void drop(int row, int from, int to, const juce::String& description = "Channel", int sourceRow = -1)
    {
        auto& source = cell(sourceRow < 0 ? row : sourceRow, from);
        auto& target = cell(row, to);
        const juce::DragAndDropTarget::SourceDetails details(description, &source, {});
        target.itemDragEnter(details);
        target.itemDropped(details);
    }
    Row row(int r) const { return list->getChannelMap().at(static_cast<size_t>(r)); }
    std::vector<juce::String> labels(int r)
    {
        std::vector<juce::String> out;
        for (int i = 0; i < list->getNumberOfInputs() + 2; ++i)
            out.push_back(cell(r, i).getText());
        return out;
    }
    std::vector<juce::String> headers() const
    {
        std::vector<juce::String> out;
        auto& header = list->getTable().getHeader();
        for (int i = 0; i < header.getNumColumns(true); ++i)
            out.push_back(header.getColumnName(header.getColumnIdOfIndex(i, true)));
        return out;
    }

    AudioDeviceInfo info;
    std::unique_ptr<AudioDeviceMeterList> list;
};
} // namespace

TEST(AudioDeviceMeterListTest, rowsShowTheMetersChannelsOnInputsAndParkingCells)
{
    ListRig rig({meter(kFormat_Stereo), meter(kFormat_Stereo, {{1, CT::right}, {0, CT::left}}),
                 meter(kFormat_Mono), meter(kFormat_5_1)},
                4);
    EXPECT_EQ(rig.row(0), (Row{_, _, _, _, CT::left, CT::right}));
    EXPECT_EQ(rig.labels(0), (std::vector<juce::String>{"", "", "", "", "L", "R"}));
    EXPECT_EQ(rig.row(1), (Row{CT::left, CT::right, _, _, _, _}));
    EXPECT_EQ(rig.labels(2), (std::vector<juce::String>{"", "", "", "", "M", ""}));
    // 5.1 parks its first two channels and has no format item.
    EXPECT_EQ(rig.row(3), (Row{_, _, _, _, CT::left, CT::centre})) << "Pro Tools order: L C R";
    auto* format = dynamic_cast<AudioChannelSetFormatCustomComponent*>(
        rig.list->getTable().getCellComponent(AudioDeviceMeterList::kFormatColumn, 3));
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->getComboBox().getSelectedId(), 0);
    EXPECT_EQ(format->getComboBox().getText(), "");
    EXPECT_EQ(rig.list->getColumnAutoSizeWidth(5), 100);
    EXPECT_EQ(rig.list->getColumnAutoSizeWidth(1), 40);
    EXPECT_EQ(rig.list->getChannelType(9, 0), _);
    EXPECT_EQ(rig.list->getChannelType(0, 6), _);
}

TEST(AudioDeviceMeterListTest, channelLabels)
{
    struct Case
    {
        AudioChannelSetFormat format;
        CT type;
        const char* label;
    };
    const Case cases[] = {
        {kFormat_Mono, CT::centre, "M"},
        {kFormat_LCR, CT::centre, "C"},
        {kFormat_Ambisonics1, CT::ambisonicACN5, "5"},
        {kFormat_Ambisonics7, CT::ambisonicACN35, "35"},
        {kFormat_7_1_4, CT::topFrontLeft, "Ltf"},
        {kFormat_7_1_4, CT::topRearRight, "Rtr"},
        {kFormat_7_1, CT::leftSurroundRear, "Lsr"},
        {kFormat_Stereo, CT::unknown, ""},
        {kFormat_5_1, CT::LFE, "LFE"},
        {kFormat_7_1_6, CT::topSideLeft, "Ltm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getChannelLabel(c.format, c.type), c.label) << c.label;
    EXPECT_EQ(getChannelLabel(kFormat_Stereo, CT::topMiddle),
              juce::AudioChannelSet::getAbbreviatedChannelTypeName(CT::topMiddle));
}

TEST(AudioDeviceMeterListTest, inputColumnsAreRebuiltWhenTheCountChanges)
{
    ListRig rig({meter(kFormat_Stereo, {{0, CT::left}, {5, CT::right}})}, 0);
    EXPECT_EQ(rig.headers(), (std::vector<juce::String>{"Name", "Format"})) << "no count, no parking columns";

    rig.list->setNumberOfInputs(12);
    EXPECT_EQ(rig.list->getNumberOfInputs(), 8);
    EXPECT_EQ(rig.headers(), (std::vector<juce::String>{"Name", "Format", "1", "2", "3", "4", "5", "6", "7",
                                                        "8", "Parked", "Parked"}));
    EXPECT_EQ(rig.row(0), (Row{CT::left, _, _, _, _, CT::right, _, _, _, _}));

    // Unsaved assignments give way to the stored mapping whenever the columns are rebuilt;
    // the same count changes nothing, 12 again (compared before the limit) rebuilds.
    rig.list->setCell(0, 2, CT::left);
    rig.list->setNumberOfInputs(8);
    EXPECT_EQ(rig.row(0)[2], CT::left);
    rig.list->setNumberOfInputs(12);
    EXPECT_EQ(rig.row(0), (Row{CT::left, _, _, _, _, CT::right, _, _, _, _}));

    // Fewer inputs: the pair past the row is ignored, so R stays parked.
    rig.list->setNumberOfInputs(2);
    EXPECT_EQ(rig.headers(), (std::vector<juce::String>{"Name", "Format", "1", "2", "Parked", "Parked"}));
    EXPECT_EQ(rig.row(0), (Row{CT::left, _, _, CT::right}));
}

// Every column is headed by what it holds, readable in full: the meter's name and format,
// each input by its number and the two columns of channels on no input as parked ones.
TEST(AudioDeviceMeterListTest, everyColumnIsHeadedInFullByWhatItHoldsForEachInputCount)
{
    ListRig rig({meter(kFormat_Stereo)}, 0);
    auto& header = rig.list->getTable().getHeader();
    for (const int count : {1, 2, 4, 8})
    {
        SCOPED_TRACE(juce::String(count) + " inputs");
        rig.list->setNumberOfInputs(static_cast<unsigned int>(count));
        std::vector<juce::String> expected{"Name", "Format"};
        for (int input = 1; input <= count; ++input)
            expected.push_back(juce::String(input));
        expected.insert(expected.end(), {"Parked", "Parked"});
        EXPECT_EQ(rig.headers(), expected);
        // The look and feel draws a header in a bold font of half the header's height,
        // inset by 4 pixels on each side; wider text is squeezed or cut short.
        const juce::Font font(static_cast<float>(rig.list->getTable().getHeaderHeight()) * 0.5f,
                              juce::Font::bold);
        for (int i = 0; i < header.getNumColumns(true); ++i)
        {
            const int id = header.getColumnIdOfIndex(i, true);
            EXPECT_LE(font.getStringWidthFloat(header.getColumnName(id)) + 8.0f,
                      static_cast<float>(header.getColumnWidth(id)))
                << "\"" << header.getColumnName(id) << "\" does not fit its column";
        }
    }
}

TEST(AudioDeviceMeterListTest, nameAndFormatCellsEditTheMeter)
{
    ListRig rig(
        {meter(kFormat_Mono, {{2, CT::centre}}), meter(kFormat_Mono), meter(kFormat_Mono, {{3, CT::centre}})},
        4);
    // A meter given another format stays on its inputs: from the first it used on, with what
    // finds no input parked (never shown on an input that does not exist); one on no input
    // has its channels parked.
    struct Case
    {
        int row;
        Row expected;
    };
    for (const auto& c :
         {Case{0, Row{_, _, CT::left, CT::right, _, _}}, Case{1, Row{_, _, _, _, CT::left, CT::right}},
          Case{2, Row{_, _, _, CT::left, CT::right, _}}})
    {
        auto* format = dynamic_cast<AudioChannelSetFormatCustomComponent*>(
            rig.list->getTable().getCellComponent(AudioDeviceMeterList::kFormatColumn, c.row));
        ASSERT_NE(format, nullptr);
        format->getComboBox().setSelectedId(2, juce::sendNotificationSync);
        EXPECT_EQ(rig.info.meters[static_cast<size_t>(c.row)].audioChannelSetFormat, kFormat_Stereo);
        EXPECT_EQ(rig.row(c.row), c.expected) << "row " << c.row;
    }
    EXPECT_EQ(rig.info.meters[0].channelMapping.size(), 2u) << "the stored mapping is only resized";

    auto* name = dynamic_cast<EditableTextCustomComponent*>(
        rig.list->getTable().getCellComponent(AudioDeviceMeterList::kNameColumn, 1));
    ASSERT_NE(name, nullptr);
    name->mouseDown(mouseEventOn(*name));
    EXPECT_TRUE(rig.list->getTable().isRowSelected(1));
    name->setText("Vocals", juce::dontSendNotification);
    name->textWasEdited();
    EXPECT_EQ(rig.info.meters[1].name, "Vocals");
}

TEST(AudioDeviceMeterListTest, clicksSelectAndPlaceChannels)
{
    {
        ListRig rig({meter(kFormat_Stereo)}, 4);
        rig.click(0, 1);
        EXPECT_EQ(rig.row(0), (Row{_, CT::left, CT::right, _, _, _}));
        EXPECT_EQ(rig.labels(0), (std::vector<juce::String>{"", "L", "R", "", "", ""}));
        // The row has an assigned input now: another empty input only clears its marks.
        rig.click(0, 3);
        EXPECT_EQ(rig.row(0), (Row{_, CT::left, CT::right, _, _, _}));
    }
    {
        // On the last input there is room for L only: R stays parked instead of leaving.
        ListRig rig({meter(kFormat_Stereo)}, 4);
        rig.click(0, 3);
        EXPECT_EQ(rig.row(0), (Row{_, _, _, CT::left, CT::right, _}));
    }
    {
        ListRig rig({meter(kFormat_Stereo, {{0, CT::left}, {1, CT::right}})}, 4);
        auto& left = rig.cell(0, 0);
        rig.click(0, 0);
        EXPECT_TRUE(left.isSelected());
        EXPECT_FALSE(left.isMoving());
        EXPECT_EQ(left.findColour(juce::Label::backgroundColourId), QVRColours::sMeterChickletSelectedColor);
        rig.click(0, 0);
        EXPECT_TRUE(left.isMoving());
        EXPECT_EQ(left.findColour(juce::Label::outlineColourId),
                  QVRColours::sMeterChickletOutlineSelectedMovingColor);
        rig.click(0, 0, juce::ModifierKeys::shiftModifier);
        EXPECT_FALSE(left.isSelected());
        EXPECT_EQ(left.findColour(juce::Label::backgroundColourId),
                  QVRColours::sMeterChickletBackgroundColor);
    }
}

// Drops of the selected block, as the meter list's drag and drop performs them.
TEST(AudioDeviceMeterListTest, dropsMoveTheSelectedBlockAlongTheRow)
{
    struct Case
    {
        const char* what;
        unsigned int inputs;
        AudioDeviceMeterInfo::ChannelMapping mapping;
        std::vector<int> selected;
        int from;
        int to;
        Row expected;
    };
    const Case cases[] = {
        {"L onto cell 2", 2, {{0, CT::left}, {1, CT::right}}, {0}, 0, 2, {_, CT::right, CT::left, _}},
        {"L, R onto cells 3, 4 of five",
         3,
         {{0, CT::left}, {1, CT::right}},
         {0, 1},
         0,
         3,
         {_, _, _, CT::left, CT::right}},
        {"L, R past the end of four: nothing moves",
         2,
         {{0, CT::left}, {1, CT::right}},
         {0, 1},
         0,
         3,
         {CT::left, CT::right, _, _}},
        {"onto an occupied cell to the right: pushed left",
         2,
         {{0, CT::left}, {1, CT::right}},
         {0},
         0,
         1,
         {CT::right, CT::left, _, _}},
        {"onto an occupied cell to the left: pushed right",
         2,
         {{0, CT::left}, {1, CT::right}},
         {1},
         1,
         0,
         {CT::right, CT::left, _, _}},
        {"a block with a gap keeps it",
         3,
         {{0, CT::left}, {2, CT::right}},
         {0, 2},
         2,
         3,
         {_, CT::left, _, CT::right, _}},
        // Dragging an unselected L moves the selected R onto L's cell, where L cannot be
        // pushed further left: the drop is refused instead of losing a channel.
        {"a drop that would lose a channel is refused",
         2,
         {{0, CT::left}, {1, CT::right}},
         {1},
         0,
         1,
         {CT::left, CT::right, _, _}},
    };
    for (const auto& c : cases)
    {
        ListRig rig({meter(kFormat_Stereo, c.mapping)}, c.inputs);
        for (int s : c.selected)
            rig.click(0, s);
        rig.drop(0, c.from, c.to);
        EXPECT_EQ(rig.row(0), c.expected) << c.what;
        for (int i = 0; i < static_cast<int>(c.expected.size()); ++i)
        {
            EXPECT_FALSE(rig.cell(0, i).isSelected()) << c.what;
            EXPECT_FALSE(rig.cell(0, i).isDropTarget()) << c.what;
            EXPECT_EQ(rig.cell(0, i).getChannel(), c.expected[static_cast<size_t>(i)]) << c.what;
        }
    }
}

TEST(AudioDeviceMeterListTest, dragMarksWhereTheBlockWouldLandAndIgnoresOtherDrags)
{
    ListRig rig(
        {meter(kFormat_Stereo, {{0, CT::left}, {1, CT::right}}), meter(kFormat_Stereo, {{0, CT::left}})}, 4);
    rig.click(0, 0);
    rig.click(0, 1);
    auto& target = rig.cell(0, 2);
    target.itemDragEnter({"Channel", &rig.cell(0, 0), {}});
    std::vector<bool> marks;
    for (int i = 0; i < 6; ++i)
        marks.push_back(rig.cell(0, i).isDropTarget());
    EXPECT_EQ(marks, (std::vector<bool>{false, false, true, true, false, false}));
    EXPECT_EQ(rig.cell(0, 2).findColour(juce::Label::outlineColourId),
              QVRColours::sMeterChickletOutlineDropLocationColor);

    // Another description, or a source in another row, neither marks nor drops.
    rig.drop(0, 0, 3, "Something else");
    rig.drop(0, 0, 3, "Channel", 1);
    EXPECT_EQ(rig.row(0), (Row{CT::left, CT::right, _, _, _, _}));
    EXPECT_TRUE(rig.cell(0, 0).isSelected());
}
