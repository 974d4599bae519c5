#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/dnssd/MulticastQuestion.h"

namespace
{
using dnssd::Question;

void append(std::vector<uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// The question a daemon answers by multicast: id 0, a plain query, each name as its labels,
// class IN without the unicast-response bit (an answer sent to the asker alone would reach
// only the asking process, not the machine's daemon).
TEST(MulticastQuestion, aQueryAsksEachQuestionForMulticastAnswers)
{
    const auto packet =
        dnssd::encodeQuery({{{"Studio", "_TesselMeter", "_tcp", "local"}, dnssd::kRecordTypeSrv},
                            {{"studio-A", "local"}, dnssd::kRecordTypeA}});
    std::vector<uint8_t> expected = {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
    append(expected, std::string("\x06Studio\x0c_TesselMeter\x04_tcp\x05local\0\0\x21\0\x01", 36));
    append(expected, std::string("\x08studio-A\x05local\0\0\x01\0\x01", 20));
    EXPECT_EQ(packet, expected);
}

TEST(MulticastQuestion, aNameThatDoesNotFitGivesNoQuery)
{
    const std::vector<std::vector<Question>> cases = {
        {{{std::string(64, 'x'), "local"}, dnssd::kRecordTypeA}}, // a label over 63 bytes
        {{{}, dnssd::kRecordTypeA}},                              // no name
        {{{"studio", "", "local"}, dnssd::kRecordTypeA}},         // an empty label
        std::vector<Question>(20, Question{{std::string(60, 'x'), "local"}, dnssd::kRecordTypeA}), // over 512
    };
    for (const auto& questions : cases)
        EXPECT_TRUE(dnssd::encodeQuery(questions).empty()) << questions.front().labels.size();
}

TEST(MulticastQuestion, namesAsTheDaemonGivesThemSplitIntoLabels)
{
    EXPECT_EQ(dnssd::labelsOf("_TesselMeter._tcp."), (std::vector<std::string>{"_TesselMeter", "_tcp"}));
    EXPECT_EQ(dnssd::labelsOf("studio-A.local"), (std::vector<std::string>{"studio-A", "local"}));
    EXPECT_EQ(dnssd::labelsOf("local."), (std::vector<std::string>{"local"}));
    EXPECT_TRUE(dnssd::labelsOf("").empty());
}
} // namespace
