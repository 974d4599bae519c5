/*
 * Checks the JSON reading and writing on its own, with no server or network. Tables of literal
 * bodies go through the decoders together with a flag for the numbering in use, and the results
 * are compared in one common form: 2024 numbers for enums, hertz for sample rates. A decoder
 * returns false only for a body it cannot read as a whole; an unknown value inside a readable body
 * still returns true and shows up in the result. The last test joins both directions by writing
 * values and reading them back.
 */
#include <gtest/gtest.h>

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include "helper/ptsl/PTSLJson.h"

using namespace ptsl;

namespace
{
// With shifted set, numbers follow the 2025.6 numbering, where 0 is unknown and the rest lie one
// higher. The expected value is never shifted. The body is a whole JSON object in the first two
// tests, but only the bare enum value in the input monitoring test.
struct EnumCase
{
    const char* body;
    bool shifted;
    int32_t expected;
};

// Valid rates run from 0 to 18. The number 19 is therefore 18 when shifted and unknown when not,
// and 0 is the first rate when not shifted and unknown when shifted. Names mean the same under
// either numbering.
TEST(PTSLJson, TimeCodeRateFromEveryAliasFamilyAndNumbering)
{
    const EnumCase cases[] = {
        {R"({"current_setting":"STCR_Fps23976"})", false, 0},
        {R"({"current_setting":"STCRate_Fps120Drop"})", true, 18},
        {R"({"current_setting":"SSTCRate_Fps2997Drop"})", true, 4},
        {R"({"current_setting":"STCR_Fps2997"})", false, 3},
        {R"({"current_setting":"STCRate_Unknown"})", true, kUnknownEnum},
        {R"({"current_setting":"STCR_Fps999"})", false, kUnknownEnum},
        {R"({"current_setting":0})", false, 0},
        {R"({"current_setting":0})", true, kUnknownEnum},
        {R"({"current_setting":19})", true, 18},
        {R"({"current_setting":19})", false, kUnknownEnum},
        {R"({"current_setting":"4"})", false, 4},
        {R"({"current_setting":true})", false, kUnknownEnum},
        // Proto3 JSON leaves out the default value: 0 in either numbering.
        {R"({})", false, 0},
        {R"({})", true, kUnknownEnum},
        {"", false, 0},
    };
    for (const auto& c : cases)
    {
        // A new answer for each case, so that a field the decoder leaves alone cannot pass on the
        // value of the case before.
        TimeCodeRateAnswer answer;
        ASSERT_TRUE(json::decodeTimeCodeRate(c.body, c.shifted, answer)) << c.body;
        EXPECT_EQ(answer.currentSetting, c.expected) << c.body << " shifted " << c.shifted;
    }
}

// One field may hold a name, a rate in hertz or a small ordinal, and all must come out as hertz.
// 192000 is taken as it stands, while 2 is looked up and gives 48000. Shifted ordinals first lose
// one, so 1 becomes 0, no rate. Unlike the other enums, an unknown rate reads as 0 and not as
// kUnknownEnum.
TEST(PTSLJson, SampleRateFromNamesHertzAndOrdinals)
{
    const EnumCase cases[] = {
        {R"({"sample_rate":"SR_48000"})", false, 48000},
        {R"({"sample_rate":"SRate_88200"})", true, 88200},
        {R"({"sample_rate":"SR_None"})", false, 0},
        {R"({"sample_rate":"SRate_Unknown"})", true, 0},
        {R"({"sample_rate":"SR_12345"})", false, 0},
        {R"({"sample_rate":192000})", false, 192000},
        {R"({"sample_rate":"176400"})", true, 176400},
        // The first releases counted rates as ordinals: 2 = 48000, 6 = 88200.
        {R"({"sample_rate":2})", false, 48000},
        {R"({"sample_rate":6})", false, 88200},
        // 2025.6: 1 is SR_None.
        {R"({"sample_rate":1})", true, 0},
        {R"({})", false, 0},
    };
    for (const auto& c : cases)
    {
        SampleRateAnswer answer;
        ASSERT_TRUE(json::decodeSampleRate(c.body, c.shifted, answer)) << c.body;
        EXPECT_EQ(answer.sampleRate, c.expected) << c.body << " shifted " << c.shifted;
    }
}

// Names carry their own quotes in the table because the value is put into the body as it is; 1
// without quotes is a JSON number. Shifted 2 and unshifted 1 are the same state, and shifted 0 is
// unknown.
TEST(PTSLJson, InputMonitoringStateFromNamesAndNumbers)
{
    const EnumCase cases[] = {
        {"\"SetExplicitly\"", false, TrackAttributeState::SetExplicitly},
        {"\"TAState_SetExplicitly\"", true, TrackAttributeState::SetExplicitly},
        {"\"SetImplicitly\"", false, TrackAttributeState::SetImplicitly},
        {"\"TAState_SetExplicitlyAndImplicitly\"", true, TrackAttributeState::SetExplicitlyAndImplicitly},
        {"\"None\"", false, TrackAttributeState::None},
        {"1", false, TrackAttributeState::SetExplicitly},
        {"2", true, TrackAttributeState::SetExplicitly},
        {"0", true, kUnknownEnum},
    };
    for (const auto& c : cases)
    {
        const std::string body =
            std::string(R"({"track_list":[{"name":"A","track_attributes":{"is_input_monitoring_on":)") +
            c.body + "}}]}";
        TrackListAnswer answer;
        ASSERT_TRUE(json::decodeTrackList(body, c.shifted, answer)) << body;
        ASSERT_EQ(answer.trackList.size(), 1u);
        EXPECT_EQ(answer.trackList[0].trackAttributes.isInputMonitoringOn, c.expected) << body;
    }
}

// Keys the reader has no field for, such as the format and the pagination block, must not disturb
// it. Missing fields take their defaults, and an index written as the string "7" still reads as 7.
TEST(PTSLJson, TrackListReadsEveryFieldAndToleratesMissingOnes)
{
    const std::string body = R"({"track_list":[
        {"name":"Kick \"In\"","type":"TT_Audio","id":"{00000000-2a000000-d4cbe0df-2590e43e}","index":1,
         "color":"#ffbc1e0d","format":"TF_Mono",
         "track_attributes":{"is_record_enabled":true,"is_record_enabled_safe":true,"is_input_monitoring_on":"None",
                             "is_soloed":true,"is_soloed_safe":true,"is_muted":true,"is_inactive":"None"}},
        {"name":"Bare"},
        {"index":"7","track_attributes":{}}],
        "pagination_response":{"total":3,"offset":0,"limit":3}})";
    TrackListAnswer answer;
    ASSERT_TRUE(json::decodeTrackList(body, false, answer));
    ASSERT_EQ(answer.trackList.size(), 3u);
    const auto& kick = answer.trackList[0];
    EXPECT_EQ(kick.name, "Kick \"In\"");
    EXPECT_EQ(kick.id, "{00000000-2a000000-d4cbe0df-2590e43e}");
    EXPECT_EQ(kick.index, 1);
    EXPECT_EQ(kick.color, "#ffbc1e0d");
    EXPECT_TRUE(kick.trackAttributes.isRecordEnabled);
    EXPECT_TRUE(kick.trackAttributes.isRecordEnabledSafe);
    EXPECT_TRUE(kick.trackAttributes.isSoloed);
    EXPECT_TRUE(kick.trackAttributes.isSoloedSafe);
    EXPECT_TRUE(kick.trackAttributes.isMuted);
    EXPECT_EQ(kick.trackAttributes.isInputMonitoringOn, TrackAttributeState::None);

    const auto& bare = answer.trackList[1];
    EXPECT_EQ(bare.name, "Bare");
    EXPECT_EQ(bare.index, 0);
    EXPECT_EQ(bare.color, "");
    EXPECT_FALSE(bare.trackAttributes.isMuted);
    // Missing attributes read as None, not as unknown.
    EXPECT_EQ(bare.trackAttributes.isInputMonitoringOn, TrackAttributeState::None);
    EXPECT_EQ(answer.trackList[2].index, 7);
}

// A missing, empty or oddly shaped list is a valid answer without tracks. A body that is broken,
// or is valid JSON but not an object, is refused.
TEST(PTSLJson, EmptyTrackListShapesAndBrokenBodies)
{
    for (const char* body : {R"({"track_list":{}})", R"({"track_list":[]})", R"({})", ""})
    {
        TrackListAnswer answer;
        // Filled beforehand, so that the empty result shows the decoder clears old tracks instead
        // of adding to them.
        answer.trackList.resize(2);
        EXPECT_TRUE(json::decodeTrackList(body, false, answer)) << body;
        EXPECT_TRUE(answer.trackList.empty()) << body;
    }
    for (const char* body : {"not json", R"([1,2])", R"({"track_list":[)", "\"text\""})
    {
        TrackListAnswer answer;
        EXPECT_FALSE(json::decodeTrackList(body, false, answer)) << body;
        StartTimeAnswer startTime;
        EXPECT_FALSE(json::decodeStartTime(body, startTime)) << body;
    }
}

// The list and the single object give the same vector of errors. Types are kept as text, so the
// number 106 becomes "106" and callers compare strings in either case. No error text at all is a
// success with no errors.
TEST(PTSLJson, ErrorsInBothShapes)
{
    struct Case
    {
        const char* json;
        std::vector<std::pair<std::string, std::string>> expected; // type, message
    };
    const Case cases[] = {
        {R"({"errors":[{"command_error_type":"PT_NoOpenedSession","command_error_message":"No session"},
                       {"command_error_type":106,"command_error_message":"again","is_warning":true}]})",
         {{"PT_NoOpenedSession", "No session"}, {"106", "again"}}},
        {R"({"command_error_type":"3","command_error_message":"not found","is_warning":false})",
         {{"3", "not found"}}},
        {R"({"errors":[]})", {}},
        {"", {}},
    };
    for (const auto& c : cases)
    {
        std::vector<CommandError> errors;
        ASSERT_TRUE(json::decodeErrors(c.json, errors)) << c.json;
        // Must stop the test on a mismatch, as the loop below uses the same index for both lists.
        ASSERT_EQ(errors.size(), c.expected.size()) << c.json;
        for (size_t i = 0; i < errors.size(); ++i)
        {
            EXPECT_EQ(errors[i].type, c.expected[i].first);
            EXPECT_EQ(errors[i].message, c.expected[i].second);
        }
    }
    // Plain text is refused, and so is an errors entry that is not a list; neither may pass for an
    // answer without errors.
    std::vector<CommandError> errors;
    EXPECT_FALSE(json::decodeErrors("Internal error", errors));
    EXPECT_FALSE(json::decodeErrors(R"({"errors":"none"})", errors));
}

// The whole type has to match: the neighbouring number 402, an empty type and a name that merely
// contains VersionMismatch are not taken for it.
TEST(PTSLJson, VersionMismatchIsRecognisedByAnyAliasOrNumber)
{
    for (const char* type : {"SDK_VersionMismatch", "CEType_VersionMismatch", "SDK_Version_Mismatch", "401"})
        EXPECT_TRUE(json::hasVersionMismatch({CommandError{type, "", false}})) << type;
    for (const char* type : {"PT_NoOpenedSession", "402", "", "VersionMismatchNot"})
        EXPECT_FALSE(json::hasVersionMismatch({CommandError{type, "", false}})) << type;
}

TEST(PTSLJson, RequestBodiesSendEnumNamesAndEscapeTexts)
{
    EXPECT_EQ(json::registerConnectionBody("OVKA", "Tessel Meter Helper"),
              R"({"company_name":"OVKA","application_name":"Tessel Meter Helper"})");
    EXPECT_EQ(json::quote("a\"b\\c\n\x01"), R"("a\"b\\c\n\u0001")");

    // Parsed instead of compared as text, so that key order and spacing in the body are free to
    // change.
    google::protobuf::Value body;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(json::getTrackListBody(), &body).ok());
    const auto& fields = body.struct_value().fields();
    const auto& filter = fields.at("track_filter_list").list_value().values(0).struct_value().fields();
    // Together with the inversion below, this asks for all tracks except the inactive ones.
    EXPECT_EQ(filter.at("filter").string_value(), "Inactive");
    EXPECT_TRUE(filter.at("is_inverted").bool_value());
    EXPECT_TRUE(fields.at("is_filter_list_additive").bool_value());
    EXPECT_EQ(fields.at("pagination_request").struct_value().fields().at("limit").number_value(), 0.0);
}

// What the stand-in server writes, in each style, the client reads back unchanged.
TEST(PTSLJson, EveryValueSurvivesEveryWritingStyle)
{
    for (const bool shifted : {false, true})
    {
        // Each rate is written once as a name and once as a number, and both must lead back to it.
        // Rate 4 goes out as 4, or as 5 when shifted, and reads as 4 both times. A rate added to
        // the count is covered here without further changes.
        for (int32_t rate = 0; rate < kTimeCodeRateCount; ++rate)
        {
            TimeCodeRateAnswer byName, byNumber;
            ASSERT_TRUE(json::decodeTimeCodeRate(
                "{\"current_setting\":" + json::quote(json::timeCodeRateName(rate, shifted)) + "}", shifted,
                byName));
            ASSERT_TRUE(json::decodeTimeCodeRate(
                "{\"current_setting\":" + std::to_string(json::timeCodeRateNumber(rate, shifted)) + "}",
                shifted, byNumber));
            EXPECT_EQ(byName.currentSetting, rate);
            EXPECT_EQ(byNumber.currentSetting, rate);
        }
        // Zero is included because having no rate also has a name and a number of its own, and
        // both must come back as 0 hertz.
        for (const int32_t hertz : {0, 44100, 48000, 88200, 96000, 176400, 192000})
        {
            SampleRateAnswer byName, byNumber;
            ASSERT_TRUE(json::decodeSampleRate(
                "{\"sample_rate\":" + json::quote(json::sampleRateName(hertz, shifted)) + "}", shifted,
                byName));
            ASSERT_TRUE(json::decodeSampleRate(
                "{\"sample_rate\":" + std::to_string(json::sampleRateNumber(hertz, shifted)) + "}", shifted,
                byNumber));
            EXPECT_EQ(byName.sampleRate, hertz);
            EXPECT_EQ(byNumber.sampleRate, hertz);
        }
    }
}
} // namespace
