/*
 * Converts a channel index, or a whole list of channel types, from JUCE's channel order to Pro
 * Tools order for the surround formats it knows. Two sets of tables carry the same knowledge:
 * position tables, which the index function reads through mappingFor, and type lists, which the
 * reordering function reads through channelTypesFor. The table and the list of a format have equal
 * length and must agree, so a new or changed format needs both, and both switches, edited
 * together. Formats without an entry pass through unchanged and nothing reports it.
 */
#include "metering/QVRLevelMeterChannelMapper.h"

#include <initializer_list>

namespace
{
using CS = juce::AudioChannelSet;

// A view of one table, not an owner: it stays valid because the tables are constants at namespace
// scope. A null pointer with size 0 stands for a format without a table.
struct Mapping
{
    const int* positions;
    int size;
};

// Takes the array by reference so that the length comes from its type: adding an element to a
// table updates the size with no separate count to keep in step. A local array passed here would
// leave the pointer dangling.
template <size_t N> constexpr Mapping mappingOf(const int (&positions)[N])
{
    return {positions, static_cast<int>(N)};
}

// Element i is the Pro Tools position of the channel at JUCE index i.
constexpr int kLCR[] = {0, 2, 1};
constexpr int kLCRS[] = {0, 2, 1, 3};
constexpr int k5_0[] = {0, 2, 1, 3, 4};
// A table must hold each position from 0 to size - 1 exactly once, or two channels would share a
// position. Here LFE at index 3 goes to position 5, and the surrounds at indices 4 and 5 move up
// to 3 and 4.
constexpr int k5_1[] = {0, 2, 1, 5, 3, 4};
// Indices 4 and 5 swap, since s6_0 puts the centre surround between the left and right surrounds.
constexpr int k6_0[] = {0, 2, 1, 3, 5, 4};
constexpr int k6_1[] = {0, 2, 1, 6, 3, 5, 4};
// The two SDDS layouts alone have a leftCentre and rightCentre pair. Indices 5 and 6 go to
// positions 1 and 3, between the front three, which pushes centre to 2 and right to 4.
constexpr int k7_0_SDDS[] = {0, 4, 2, 5, 6, 1, 3};
constexpr int k7_1_SDDS[] = {0, 4, 2, 7, 5, 6, 1, 3};
constexpr int k7_0[] = {0, 2, 1, 3, 4, 5, 6};
constexpr int k7_1[] = {0, 2, 1, 7, 3, 4, 5, 6};
constexpr int k5_1_2[] = {0, 2, 1, 5, 3, 4, 6, 7};
constexpr int k5_1_4[] = {0, 2, 1, 5, 3, 4, 6, 7, 8, 9};
constexpr int k7_0_2[] = {0, 2, 1, 3, 4, 5, 6, 7, 8};
constexpr int k7_1_2[] = {0, 2, 1, 7, 3, 4, 5, 6, 8, 9};
// With four overhead channels the rears no longer follow the sides in the JUCE order. Indices 5 to
// 8 are the overheads and go to positions 7 to 10, while the rears at indices 9 and 10 come back
// to 5 and 6.
constexpr int k7_0_4[] = {0, 2, 1, 3, 4, 7, 8, 9, 10, 5, 6};
constexpr int k7_1_4[] = {0, 2, 1, 7, 3, 4, 8, 9, 10, 11, 5, 6};
// The overheads take positions 8 to 13 as front, side, rear. The side pair has the last two
// indices, 12 and 13, and goes to 10 and 11, ahead of the rear pair, which moves from indices 8
// and 9 to 12 and 13.
constexpr int k7_1_6[] = {0, 2, 1, 7, 3, 4, 8, 9, 12, 13, 5, 6, 10, 11};
constexpr int k5_0_2[] = {0, 2, 1, 3, 4, 5, 6};
constexpr int k5_0_4[] = {0, 2, 1, 3, 4, 5, 6, 7, 8};
constexpr int k7_0_6[] = {0, 2, 1, 3, 4, 7, 8, 11, 12, 5, 6, 9, 10};
// The wide pair has the last two indices, 11 and 12, yet takes positions 3 and 4, so the side and
// rear surrounds start two places later than in k7_0_4.
constexpr int k9_0_4[] = {0, 2, 1, 5, 6, 9, 10, 11, 12, 7, 8, 3, 4};
constexpr int k9_1_4[] = {0, 2, 1, 9, 5, 6, 10, 11, 12, 13, 7, 8, 3, 4};
constexpr int k9_0_6[] = {0, 2, 1, 5, 6, 9, 10, 13, 14, 7, 8, 3, 4, 11, 12};
constexpr int k9_1_6[] = {0, 2, 1, 9, 5, 6, 10, 11, 14, 15, 7, 8, 3, 4, 12, 13};

// Returns a small struct by value and allocates nothing. Each case must name the table of its own
// format: a wrong pairing of equal length, such as k7_0_6 with k9_0_4 (13 entries each), would
// pass the caller's range check and give wrong positions.
Mapping mappingFor(AudioChannelSetFormat format)
{
    switch (format)
    {
    case kFormat_LCR:
        return mappingOf(kLCR);
    case kFormat_LCRS:
        return mappingOf(kLCRS);
    case kFormat_5_0:
        return mappingOf(k5_0);
    case kFormat_5_1:
        return mappingOf(k5_1);
    case kFormat_6_0:
        return mappingOf(k6_0);
    case kFormat_6_1:
        return mappingOf(k6_1);
    case kFormat_7_0_SDDS:
        return mappingOf(k7_0_SDDS);
    case kFormat_7_1_SDDS:
        return mappingOf(k7_1_SDDS);
    case kFormat_7_0:
        return mappingOf(k7_0);
    case kFormat_7_1:
        return mappingOf(k7_1);
    case kFormat_5_1_2:
        return mappingOf(k5_1_2);
    case kFormat_5_1_4:
        return mappingOf(k5_1_4);
    case kFormat_7_0_2:
        return mappingOf(k7_0_2);
    case kFormat_7_1_2:
        return mappingOf(k7_1_2);
    case kFormat_7_0_4:
        return mappingOf(k7_0_4);
    case kFormat_7_1_4:
        return mappingOf(k7_1_4);
    case kFormat_7_1_6:
        return mappingOf(k7_1_6);
    case kFormat_5_0_2:
        return mappingOf(k5_0_2);
    case kFormat_5_0_4:
        return mappingOf(k5_0_4);
    case kFormat_7_0_6:
        return mappingOf(k7_0_6);
    case kFormat_9_0_4:
        return mappingOf(k9_0_4);
    case kFormat_9_1_4:
        return mappingOf(k9_1_4);
    case kFormat_9_0_6:
        return mappingOf(k9_0_6);
    case kFormat_9_1_6:
        return mappingOf(k9_1_6);
    // kFormat_Unknown ends here too, and the null makes the caller hand the index back as it came.
    default:
        return {nullptr, 0};
    }
}

using TypeList = juce::Array<CS::ChannelType>;

// Each list is built once, by the initialiser of its function-local static, so two threads
// asking first at the same time still see one complete list.
const TypeList* channelTypesFor(AudioChannelSetFormat format)
{
    // Channel types in Pro Tools order.
    static const TypeList lcr{CS::left, CS::centre, CS::right};
    static const TypeList lcrs{CS::left, CS::centre, CS::right, CS::centreSurround};
    // To check a list against its table, take the table's value at an index: the list entry with
    // that number is the type JUCE has at the index. For k5_0, index 1 gives 2, and entry 2 is
    // right.
    static const TypeList s5_0{CS::left, CS::centre, CS::right, CS::leftSurround, CS::rightSurround};
    static const TypeList s5_1{CS::left, CS::centre, CS::right, CS::leftSurround, CS::rightSurround, CS::LFE};
    static const TypeList s6_0{CS::left,         CS::centre,         CS::right,
                               CS::leftSurround, CS::centreSurround, CS::rightSurround};
    static const TypeList s6_1{CS::left,           CS::centre,        CS::right, CS::leftSurround,
                               CS::centreSurround, CS::rightSurround, CS::LFE};
    static const TypeList s7_0_sdds{CS::left,  CS::leftCentre,   CS::centre,       CS::rightCentre,
                                    CS::right, CS::leftSurround, CS::rightSurround};
    static const TypeList s7_1_sdds{CS::left,  CS::leftCentre,   CS::centre,        CS::rightCentre,
                                    CS::right, CS::leftSurround, CS::rightSurround, CS::LFE};
    // From here on, layouts with seven or nine bed channels use the Side and Rear surround types,
    // while the smaller ones and the SDDS pair use leftSurround and rightSurround. A search for
    // one kind in a list built from the other finds nothing.
    static const TypeList s7_0{CS::left,
                               CS::centre,
                               CS::right,
                               CS::leftSurroundSide,
                               CS::rightSurroundSide,
                               CS::leftSurroundRear,
                               CS::rightSurroundRear};
    static const TypeList s7_1{CS::left,
                               CS::centre,
                               CS::right,
                               CS::leftSurroundSide,
                               CS::rightSurroundSide,
                               CS::leftSurroundRear,
                               CS::rightSurroundRear,
                               CS::LFE};
    // A single overhead pair is typed topSide, two pairs are topFront and topRear, and three pairs
    // use all of these.
    static const TypeList s5_1_2{CS::left,          CS::centre, CS::right,       CS::leftSurround,
                                 CS::rightSurround, CS::LFE,    CS::topSideLeft, CS::topSideRight};
    static const TypeList s5_1_4{CS::left,          CS::centre,      CS::right,        CS::leftSurround,
                                 CS::rightSurround, CS::LFE,         CS::topFrontLeft, CS::topFrontRight,
                                 CS::topRearLeft,   CS::topRearRight};
    static const TypeList s7_0_2{CS::left,
                                 CS::centre,
                                 CS::right,
                                 CS::leftSurroundSide,
                                 CS::rightSurroundSide,
                                 CS::leftSurroundRear,
                                 CS::rightSurroundRear,
                                 CS::topSideLeft,
                                 CS::topSideRight};
    static const TypeList s7_1_2{CS::left,
                                 CS::centre,
                                 CS::right,
                                 CS::leftSurroundSide,
                                 CS::rightSurroundSide,
                                 CS::leftSurroundRear,
                                 CS::rightSurroundRear,
                                 CS::LFE,
                                 CS::topSideLeft,
                                 CS::topSideRight};
    static const TypeList s7_0_4{CS::left,
                                 CS::centre,
                                 CS::right,
                                 CS::leftSurroundSide,
                                 CS::rightSurroundSide,
                                 CS::leftSurroundRear,
                                 CS::rightSurroundRear,
                                 CS::topFrontLeft,
                                 CS::topFrontRight,
                                 CS::topRearLeft,
                                 CS::topRearRight};
    static const TypeList s7_1_4{CS::left,
                                 CS::centre,
                                 CS::right,
                                 CS::leftSurroundSide,
                                 CS::rightSurroundSide,
                                 CS::leftSurroundRear,
                                 CS::rightSurroundRear,
                                 CS::LFE,
                                 CS::topFrontLeft,
                                 CS::topFrontRight,
                                 CS::topRearLeft,
                                 CS::topRearRight};
    static const TypeList s7_1_6{CS::left,
                                 CS::centre,
                                 CS::right,
                                 CS::leftSurroundSide,
                                 CS::rightSurroundSide,
                                 CS::leftSurroundRear,
                                 CS::rightSurroundRear,
                                 CS::LFE,
                                 CS::topFrontLeft,
                                 CS::topFrontRight,
                                 CS::topSideLeft,
                                 CS::topSideRight,
                                 CS::topRearLeft,
                                 CS::topRearRight};
    // 5.0.2 and 5.0.4 follow their mapping tables, so reordering agrees with their names.
    static const TypeList s5_0_2{CS::left,          CS::centre,      CS::right,       CS::leftSurround,
                                 CS::rightSurround, CS::topSideLeft, CS::topSideRight};
    static const TypeList s5_0_4{CS::left,          CS::centre,        CS::right,
                                 CS::leftSurround,  CS::rightSurround, CS::topFrontLeft,
                                 CS::topFrontRight, CS::topRearLeft,   CS::topRearRight};
    static const TypeList s7_0_6{CS::left,
                                 CS::centre,
                                 CS::right,
                                 CS::leftSurroundSide,
                                 CS::rightSurroundSide,
                                 CS::leftSurroundRear,
                                 CS::rightSurroundRear,
                                 CS::topFrontLeft,
                                 CS::topFrontRight,
                                 CS::topSideLeft,
                                 CS::topSideRight,
                                 CS::topRearLeft,
                                 CS::topRearRight};
    static const TypeList s9_0_4{CS::left,
                                 CS::centre,
                                 CS::right,
                                 CS::wideLeft,
                                 CS::wideRight,
                                 CS::leftSurroundSide,
                                 CS::rightSurroundSide,
                                 CS::leftSurroundRear,
                                 CS::rightSurroundRear,
                                 CS::topFrontLeft,
                                 CS::topFrontRight,
                                 CS::topRearLeft,
                                 CS::topRearRight};
    static const TypeList s9_1_4{CS::left,
                                 CS::centre,
                                 CS::right,
                                 CS::wideLeft,
                                 CS::wideRight,
                                 CS::leftSurroundSide,
                                 CS::rightSurroundSide,
                                 CS::leftSurroundRear,
                                 CS::rightSurroundRear,
                                 CS::LFE,
                                 CS::topFrontLeft,
                                 CS::topFrontRight,
                                 CS::topRearLeft,
                                 CS::topRearRight};
    static const TypeList s9_0_6{CS::left,
                                 CS::centre,
                                 CS::right,
                                 CS::wideLeft,
                                 CS::wideRight,
                                 CS::leftSurroundSide,
                                 CS::rightSurroundSide,
                                 CS::leftSurroundRear,
                                 CS::rightSurroundRear,
                                 CS::topFrontLeft,
                                 CS::topFrontRight,
                                 CS::topSideLeft,
                                 CS::topSideRight,
                                 CS::topRearLeft,
                                 CS::topRearRight};
    static const TypeList s9_1_6{CS::left,
                                 CS::centre,
                                 CS::right,
                                 CS::wideLeft,
                                 CS::wideRight,
                                 CS::leftSurroundSide,
                                 CS::rightSurroundSide,
                                 CS::leftSurroundRear,
                                 CS::rightSurroundRear,
                                 CS::LFE,
                                 CS::topFrontLeft,
                                 CS::topFrontRight,
                                 CS::topSideLeft,
                                 CS::topSideRight,
                                 CS::topRearLeft,
                                 CS::topRearRight};

    // By this point the first call has built every list, whichever format was asked for, so that
    // call allocates memory and later ones only pick a pointer.
    switch (format)
    {
    case kFormat_LCR:
        return &lcr;
    case kFormat_LCRS:
        return &lcrs;
    case kFormat_5_0:
        return &s5_0;
    case kFormat_5_1:
        return &s5_1;
    case kFormat_6_0:
        return &s6_0;
    case kFormat_6_1:
        return &s6_1;
    case kFormat_7_0_SDDS:
        return &s7_0_sdds;
    case kFormat_7_1_SDDS:
        return &s7_1_sdds;
    case kFormat_7_0:
        return &s7_0;
    case kFormat_7_1:
        return &s7_1;
    case kFormat_5_1_2:
        return &s5_1_2;
    case kFormat_5_1_4:
        return &s5_1_4;
    case kFormat_7_0_2:
        return &s7_0_2;
    case kFormat_7_1_2:
        return &s7_1_2;
    case kFormat_7_0_4:
        return &s7_0_4;
    case kFormat_7_1_4:
        return &s7_1_4;
    case kFormat_7_1_6:
        return &s7_1_6;
    case kFormat_5_0_2:
        return &s5_0_2;
    case kFormat_5_0_4:
        return &s5_0_4;
    case kFormat_7_0_6:
        return &s7_0_6;
    case kFormat_9_0_4:
        return &s9_0_4;
    case kFormat_9_1_4:
        return &s9_1_4;
    case kFormat_9_0_6:
        return &s9_0_6;
    case kFormat_9_1_6:
        return &s9_1_6;
    // Null tells the caller to leave its list alone; an empty list would clear it instead.
    default:
        return nullptr;
    }
}
} // namespace

// Returns the Pro Tools position for a JUCE channel index, or the index itself whenever no mapping
// applies, so the result is no proof of a valid channel: -1 comes back as -1. With kFormat_7_1,
// index 3 gives 7, or 3 when useProToolsOrder is false.
int QVRLevelMeterChannelMapper(AudioChannelSetFormat format, int channelIndex, bool useProToolsOrder)
{
    if (!useProToolsOrder)
        return channelIndex;
    const Mapping mapping = mappingFor(format);
    // The null test covers formats without a table, and the range test guards the read below. For
    // 5.1 the size is 6, so index 6 is returned unchanged.
    if (mapping.positions == nullptr || channelIndex < 0 || channelIndex >= mapping.size)
        return channelIndex;
    return mapping.positions[channelIndex];
}

// Replaces the list with a copy of the stored one for the format. The old contents are never read,
// so the format alone decides the result, and one that does not match the caller's channels can
// bring back a list of another length. The copy may allocate, which makes this unfit for an audio
// thread.
void ReorderChannelsJuceToProTools(AudioChannelSetFormat format,
                                   juce::Array<juce::AudioChannelSet::ChannelType>& channels)
{
    if (const TypeList* list = channelTypesFor(format))
        channels = *list;
}
