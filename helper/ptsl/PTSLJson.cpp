/*
 * Builds JSON request bodies and turns JSON answers into plain records. A body goes through parse
 * into a protobuf Value, field looks up its keys, and the read helpers convert what they find,
 * falling back to a default where a value has an unexpected kind. Enum values pass through
 * readEnum, which separates names from numbers, and end up in the 2024 numbering or, for sample
 * rates, in hertz. The decoders must be told which numbering an answer uses, because a bare number
 * does not show it. The name and number functions at the end go the other way, from stored values
 * to what a release sends.
 */
#include "helper/ptsl/PTSLJson.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

// The system's protobuf library is built without ThreadSanitizer, and its map fields (inside
// google.protobuf.Struct) change their layout when a including unit is built with it; keep
// the library's layout so that a ThreadSanitizer build reads the maps it parsed.
#if defined(__SANITIZE_THREAD__)
#undef __SANITIZE_THREAD__
#endif
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

namespace ptsl::json
{
namespace
{
using google::protobuf::Value;

// The position in this table is the 2024 number of the rate, so the order must not change: index 2
// is Fps25. The array size is fixed by kTimeCodeRateCount, and a missing name would leave a null
// pointer at the end for indexOfSuffix to compare with.
constexpr std::array<const char*, kTimeCodeRateCount> kTimeCodeRateSuffixes = {
    "Fps23976", "Fps24",    "Fps25",        "Fps2997", "Fps2997Drop", "Fps30", "Fps30Drop",
    "Fps47952", "Fps48",    "Fps50",        "Fps5994", "Fps5994Drop", "Fps60", "Fps60Drop",
    "Fps100",   "Fps11988", "Fps11988Drop", "Fps120",  "Fps120Drop"};

// Ordered like the TrackAttributeState constants, since the index found here is stored as the
// state.
constexpr std::array<const char*, 4> kTrackAttributeStateSuffixes = {"None", "SetExplicitly", "SetImplicitly",
                                                                     "SetExplicitlyAndImplicitly"};

// Rates accepted as plain hertz, whether they arrive as a number or inside a name such as
// "SR_48000".
constexpr std::array<int32_t, 6> kSampleRates = {44100, 48000, 88200, 96000, 176400, 192000};

// Releases before 2024.3 sent sample rates as ordinals in this order.
constexpr std::array<int32_t, 6> kOrdinalSampleRates = {44100, 48000, 96000, 176400, 192000, 88200};

constexpr int32_t kVersionMismatchNumber = 401;

// Accepts only a JSON object at the top level; an array or a bare number parses as a Value but
// fails the has_struct_value check.
bool parse(const std::string& text, Value& value)
{
    if (text.empty())
    {
        // Empty text is not valid JSON, so it is turned into an empty object here before the
        // parser could reject it. The decoders then see every key as missing.
        value.mutable_struct_value();
        return true;
    }
    return google::protobuf::util::JsonStringToMessage(text, &value).ok() && value.has_struct_value();
}

// Returns null for a missing key. The pointer refers into the given object and is valid only while
// that object lives unchanged. A key holding JSON null still gives a non-null pointer, to a Value
// of the null kind.
const Value* field(const Value& object, const char* key)
{
    if (!object.has_struct_value())
        return nullptr;
    const auto& fields = object.struct_value().fields();
    const auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
}

// Cuts at the first underscore only: "STCR_Fps25" and "STCRate_Fps25" both give "Fps25", while a
// name without an underscore, such as "SetExplicitly", stays whole.
std::string suffixOf(const std::string& name)
{
    const auto underscore = name.find('_');
    return underscore == std::string::npos ? name : name.substr(underscore + 1);
}

bool parseInteger(const std::string& text, int64_t& result)
{
    // At most 12 characters are accepted, so the accumulation below cannot overflow an int64_t. On
    // failure the result is left untouched.
    if (text.empty() || text.size() > 12)
        return false;
    size_t pos = text[0] == '-' ? 1 : 0;
    // A lone "-" has no digits and is not a number.
    if (pos == text.size())
        return false;
    int64_t value = 0;
    for (; pos < text.size(); ++pos)
    {
        if (text[pos] < '0' || text[pos] > '9')
            return false;
        value = value * 10 + (text[pos] - '0');
    }
    result = text[0] == '-' ? -value : value;
    return true;
}

// Converting a double outside the int32_t range is undefined behaviour, so the limits are compared
// before the cast. NaN needs its own check because both comparisons are false for it. A fraction
// is cut off: 2.9 becomes 2.
int32_t clampToInt32(double number)
{
    if (std::isnan(number))
        return 0;
    if (number <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (number >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(number);
}

// An enum value as received: either a name, or a number (also written as a string).
struct EnumText
{
    bool isNumber = false;
    int64_t number = 0;
    std::string suffix;
};

// Returns false for a missing value and for kinds that cannot hold an enum, such as null or a
// boolean. Otherwise isNumber tells which member to use: "7" sets number to 7, "SR_48000" sets
// suffix to "48000".
bool readEnum(const Value* value, EnumText& result)
{
    if (value == nullptr)
        return false;
    if (value->kind_case() == Value::kNumberValue)
    {
        result.isNumber = true;
        result.number = clampToInt32(value->number_value());
        return true;
    }
    if (value->kind_case() != Value::kStringValue)
        return false;
    if (parseInteger(value->string_value(), result.number))
    {
        result.isNumber = true;
        return true;
    }
    result.suffix = suffixOf(value->string_value());
    return true;
}

std::string readString(const Value* value)
{
    if (value == nullptr)
        return {};
    if (value->kind_case() == Value::kStringValue)
        return value->string_value();
    // An identifier or error type may arrive as a number; it is kept as text without decimals, so
    // 106 becomes "106".
    if (value->kind_case() == Value::kNumberValue)
    {
        char text[32];
        // A very large double would print more digits than the buffer holds; snprintf cuts the
        // text and still terminates it.
        std::snprintf(text, sizeof(text), "%.0f", value->number_value());
        return text;
    }
    return {};
}

bool readBool(const Value* value)
{
    if (value == nullptr)
        return false;
    switch (value->kind_case())
    {
    case Value::kBoolValue:
        return value->bool_value();
    case Value::kNumberValue:
        return value->number_value() != 0.0;
    // Only the exact text "true" counts; "True" and "1" read as false.
    case Value::kStringValue:
        return value->string_value() == "true";
    default:
        return false;
    }
}

int32_t readInt(const Value* value)
{
    if (value == nullptr)
        return 0;
    if (value->kind_case() == Value::kNumberValue)
        return clampToInt32(value->number_value());
    int64_t number = 0;
    // Up to 12 digits pass parseInteger, so the result can still exceed int32_t and is clamped
    // like a JSON number. Integers of that length convert to double exactly.
    if (value->kind_case() == Value::kStringValue && parseInteger(value->string_value(), number))
        return clampToInt32(static_cast<double>(number));
    return 0;
}

// The match is exact, including case, and the position returned is the value in the 2024
// numbering.
template <size_t N>
int32_t indexOfSuffix(const std::array<const char*, N>& suffixes, const std::string& suffix)
{
    for (size_t i = 0; i < N; ++i)
        if (suffix == suffixes[i])
            return static_cast<int32_t>(i);
    return kUnknownEnum;
}

// Enums whose 2025.6 numbering is the 2024 one plus one, with "Unknown" at 0.
template <size_t N>
int32_t readShiftedEnum(const Value* value, const std::array<const char*, N>& suffixes, bool shiftedEnums)
{
    EnumText text;
    if (!readEnum(value, text))
        return kUnknownEnum;
    // Names need no shift, because the table position is already the 2024 number.
    if (!text.isNumber)
        return indexOfSuffix(suffixes, text.suffix);
    // In the shifted numbering 3 becomes 2, and the "Unknown" 0 becomes -1, which the range check
    // turns into kUnknownEnum.
    const int64_t number = shiftedEnums ? text.number - 1 : text.number;
    return number >= 0 && number < static_cast<int64_t>(N) ? static_cast<int32_t>(number) : kUnknownEnum;
}

// Returns hertz, or 0 when no rate can be told. Three forms are tried: a name ending in the rate,
// the rate itself as a number, and the older ordinals.
int32_t readSampleRate(const Value* value, bool shiftedEnums)
{
    EnumText text;
    if (!readEnum(value, text))
        return 0;
    int64_t number = text.number;
    if (!text.isNumber && !parseInteger(text.suffix, number))
        return 0; // "None", "Unknown" or a name we do not know
    // Hertz values are matched first; they are far larger than the ordinals, so the two forms
    // cannot be confused.
    for (const auto rate : kSampleRates)
        if (number == rate)
            return rate;
    // Ordinals start at 1, hence the subtraction: 3 reads entry 2, which is 96000. They are tried
    // only for real numbers, so a name like "SR_3" is not taken for one, and not under the shifted
    // numbering.
    if (text.isNumber && !shiftedEnums && number >= 1 &&
        number <= static_cast<int64_t>(kOrdinalSampleRates.size()))
        return kOrdinalSampleRates[static_cast<size_t>(number - 1)];
    return 0;
}

CommandError readError(const Value& object)
{
    CommandError error;
    // Goes through readString so that a numeric error type is stored as text, the form
    // hasVersionMismatch parses again.
    error.type = readString(field(object, "command_error_type"));
    error.message = readString(field(object, "command_error_message"));
    error.isWarning = readBool(field(object, "is_warning"));
    return error;
}

Track readTrack(const Value& object, bool shiftedEnums)
{
    Track track;
    track.name = readString(field(object, "name"));
    track.id = readString(field(object, "id"));
    track.index = readInt(field(object, "index"));
    track.color = readString(field(object, "color"));
    // Without this object the attributes keep the defaults of TrackAttributes.
    if (const Value* attributes = field(object, "track_attributes"))
    {
        auto& a = track.trackAttributes;
        a.isRecordEnabled = readBool(field(*attributes, "is_record_enabled"));
        a.isRecordEnabledSafe = readBool(field(*attributes, "is_record_enabled_safe"));
        // A missing key means None here. Passing the null pointer on to readShiftedEnum would give
        // kUnknownEnum instead.
        a.isInputMonitoringOn = field(*attributes, "is_input_monitoring_on") == nullptr
                                    ? TrackAttributeState::None
                                    : readShiftedEnum(field(*attributes, "is_input_monitoring_on"),
                                                      kTrackAttributeStateSuffixes, shiftedEnums);
        a.isSoloed = readBool(field(*attributes, "is_soloed"));
        a.isSoloedSafe = readBool(field(*attributes, "is_soloed_safe"));
        a.isMuted = readBool(field(*attributes, "is_muted"));
    }
    return track;
}
} // namespace

std::string quote(const std::string& text)
{
    std::string result = "\"";
    for (const char c : text)
    {
        switch (c)
        {
        case '"':
            result += "\\\"";
            break;
        case '\\':
            result += "\\\\";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        default:
            // The cast matters where char is signed: bytes of a multi-byte UTF-8 character would
            // be negative there and be escaped as control characters. They have to pass through
            // unchanged.
            if (static_cast<unsigned char>(c) < 0x20)
            {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
                result += escaped;
            }
            else
            {
                result += c;
            }
        }
    }
    return result + "\"";
}

std::string registerConnectionBody(const std::string& companyName, const std::string& applicationName)
{
    return "{\"company_name\":" + quote(companyName) + ",\"application_name\":" + quote(applicationName) +
           "}";
}

std::string getTrackListBody()
{
    // "Inactive" by name: its number differs between releases (6, then 7 from 2025.6).
    return "{\"pagination_request\":{\"limit\":0,\"offset\":0},"
           "\"track_filter_list\":[{\"filter\":\"Inactive\",\"is_inverted\":true}],"
           "\"is_filter_list_additive\":true}";
}

bool usesShiftedEnums(int32_t headerVersion)
{
    return headerVersion >= 2025;
}

// Earlier contents are dropped first, so the list is empty when parsing fails. Empty text succeeds
// with no errors.
bool decodeErrors(const std::string& errorJson, std::vector<CommandError>& errors)
{
    errors.clear();
    Value root;
    if (!parse(errorJson, root))
        return false;
    if (const Value* list = field(root, "errors"))
    {
        // Once an "errors" key exists it decides the outcome: a value that is not a list fails the
        // decoding, and an empty list means no errors, without a look at the single-object keys.
        if (list->kind_case() != Value::kListValue)
            return false;
        for (const auto& item : list->list_value().values())
            if (item.has_struct_value())
                errors.push_back(readError(item));
        return true;
    }
    // The single-object shape of the first PTSL releases.
    if (field(root, "command_error_type") != nullptr || field(root, "command_error_message") != nullptr)
        errors.push_back(readError(root));
    return true;
}

bool decodeRegisterConnection(const std::string& body, RegisterConnectionAnswer& answer)
{
    Value root;
    if (!parse(body, root))
        return false;
    // Success only means that the body was an object; without the key the session id is an empty
    // string.
    answer.sessionId = readString(field(root, "session_id"));
    return true;
}

bool decodeTimeCodeRate(const std::string& body, bool shiftedEnums, TimeCodeRateAnswer& answer)
{
    Value root;
    if (!parse(body, root))
        return false;
    // Proto3 JSON may leave out a value that equals the default: 0, which is STCR_Fps23976 in
    // the 2024 numbering and "Unknown" in the shifted one.
    const Value* setting = field(root, "current_setting");
    // The missing key is handled here because readShiftedEnum would report kUnknownEnum in both
    // numberings. An empty body thus gives 0 in the 2024 numbering and -1 in the shifted one.
    if (setting == nullptr)
        answer.currentSetting = shiftedEnums ? kUnknownEnum : 0;
    else
        answer.currentSetting = readShiftedEnum(setting, kTimeCodeRateSuffixes, shiftedEnums);
    return true;
}

bool decodeStartTime(const std::string& body, StartTimeAnswer& answer)
{
    Value root;
    if (!parse(body, root))
        return false;
    // The time is passed on as received; its format is not checked.
    answer.sessionStartTime = readString(field(root, "session_start_time"));
    return true;
}

bool decodeSampleRate(const std::string& body, bool shiftedEnums, SampleRateAnswer& answer)
{
    Value root;
    if (!parse(body, root))
        return false;
    answer.sampleRate = readSampleRate(field(root, "sample_rate"), shiftedEnums);
    return true;
}

bool decodeTrackList(const std::string& body, bool shiftedEnums, TrackListAnswer& answer)
{
    // Cleared before parsing, so a failed call does not leave tracks from an earlier answer.
    answer.trackList.clear();
    Value root;
    if (!parse(body, root))
        return false;
    // An empty session has been seen to answer "track_list": {} instead of [].
    const Value* list = field(root, "track_list");
    // A missing or oddly typed list counts as a session without tracks, not as a failure.
    if (list == nullptr || list->kind_case() != Value::kListValue)
        return true;
    answer.trackList.reserve(static_cast<size_t>(list->list_value().values_size()));
    for (const auto& item : list->list_value().values())
        if (item.has_struct_value())
            answer.trackList.push_back(readTrack(item, shiftedEnums));
    return true;
}

bool decodePTSLVersion(const std::string& body, PTSLVersion& version)
{
    Value root;
    if (!parse(body, root))
        return false;
    version.major = readInt(field(root, "version"));
    version.minor = readInt(field(root, "version_minor"));
    version.revision = readInt(field(root, "version_revision"));
    // Stricter than the other decoders: an object without a positive major version is a failure
    // too, so an empty body returns false. The version fields have been overwritten by then.
    return version.major > 0;
}

bool hasVersionMismatch(const std::vector<CommandError>& errors)
{
    for (const auto& error : errors)
    {
        int64_t number = 0;
        // "SDK_Version_Mismatch" is compared whole because its suffix after the first underscore
        // is "Version_Mismatch", which the first test does not match. The last test covers the
        // number, stored as the text "401".
        if (suffixOf(error.type) == "VersionMismatch" || error.type == "SDK_Version_Mismatch" ||
            (parseInteger(error.type, number) && number == kVersionMismatchNumber))
            return true;
    }
    return false;
}

std::string timeCodeRateName(int32_t value, bool prefixed)
{
    // The range check guards the table access, also against kUnknownEnum. In range, 2 gives
    // "STCR_Fps25" or "STCRate_Fps25".
    if (value < 0 || value >= kTimeCodeRateCount)
        return {};
    return std::string(prefixed ? "STCRate_" : "STCR_") + kTimeCodeRateSuffixes[static_cast<size_t>(value)];
}

// Anything outside the known rates, including the 0 stored for an unreadable one, is written as
// "SR_None" or "SRate_None".
std::string sampleRateName(int32_t hertz, bool prefixed)
{
    const std::string prefix = prefixed ? "SRate_" : "SR_";
    for (const auto rate : kSampleRates)
        if (rate == hertz)
            return prefix + std::to_string(hertz);
    return prefix + "None";
}

std::string trackAttributeStateName(int32_t value, bool prefixed)
{
    if (value < 0 || value >= static_cast<int32_t>(kTrackAttributeStateSuffixes.size()))
        return {};
    // The 2024 names of this enum have no prefix, so the unprefixed form is the bare suffix.
    return std::string(prefixed ? "TAState_" : "") + kTrackAttributeStateSuffixes[static_cast<size_t>(value)];
}

// The inverse of the shift in readShiftedEnum. There is no range check: kUnknownEnum becomes 0 in
// the shifted numbering, which is its "Unknown".
int32_t timeCodeRateNumber(int32_t value, bool shiftedEnums)
{
    return shiftedEnums ? value + 1 : value;
}

// Known rates are sent as hertz in both numberings; only the value for no rate moves.
// readSampleRate turns either form of it back into 0.
int32_t sampleRateNumber(int32_t hertz, bool shiftedEnums)
{
    for (const auto rate : kSampleRates)
        if (rate == hertz)
            return hertz;
    return shiftedEnums ? 1 : 0; // SR_None
}

int32_t trackAttributeStateNumber(int32_t value, bool shiftedEnums)
{
    return shiftedEnums ? value + 1 : value;
}
} // namespace ptsl::json
