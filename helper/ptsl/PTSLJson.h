#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "helper/ptsl/PTSLTypes.h"

// The JSON bodies inside the PTSL envelope. Enums go out as value names, which every
// Pro Tools release understands; incoming enums are matched by the part of the name after
// its first '_' (the same for every alias family of a value), and numbers or numeric
// strings are read in the numbering of the answering release: 2025.6 put an "Unknown" 0 in
// front of several enums and shifted the rest up by one.
namespace ptsl::json
{
// A JSON string literal, quotes included.
std::string quote(const std::string& text);

std::string registerConnectionBody(const std::string& companyName, const std::string& applicationName);

// All tracks that are not inactive, in one page.
std::string getTrackListBody();

// True when a response header of this version comes from a release with the 2025.6 enum
// numbering (those releases report their year as the version).
bool usesShiftedEnums(int32_t headerVersion);

// Each decoder reads one body into its answer; an empty text reads as an empty body and a
// missing key as its default. False when the text is not a JSON object.
bool decodeErrors(const std::string& errorJson, std::vector<CommandError>& errors);
bool decodeRegisterConnection(const std::string& body, RegisterConnectionAnswer& answer);
bool decodeTimeCodeRate(const std::string& body, bool shiftedEnums, TimeCodeRateAnswer& answer);
bool decodeStartTime(const std::string& body, StartTimeAnswer& answer);
bool decodeSampleRate(const std::string& body, bool shiftedEnums, SampleRateAnswer& answer);
bool decodeTrackList(const std::string& body, bool shiftedEnums, TrackListAnswer& answer);

struct PTSLVersion
{
    int32_t major = 0;
    int32_t minor = 0;
    int32_t revision = 0;
};
bool decodePTSLVersion(const std::string& body, PTSLVersion& version);

// True when the error list names SDK_VersionMismatch (by any alias or by its number).
bool hasVersionMismatch(const std::vector<CommandError>& errors);

// Value names as a given release writes them: the 2024 names ("STCR_Fps25", "SR_48000",
// "SetExplicitly") or the prefixed aliases of 2025.6 ("STCRate_Fps25", "SRate_48000",
// "TAState_SetExplicitly"). Empty for a value outside the enum.
std::string timeCodeRateName(int32_t value, bool prefixed);
std::string sampleRateName(int32_t hertz, bool prefixed);
std::string trackAttributeStateName(int32_t value, bool prefixed);

// The numbers a release of the given numbering sends for the same values.
int32_t timeCodeRateNumber(int32_t value, bool shiftedEnums);
int32_t sampleRateNumber(int32_t hertz, bool shiftedEnums);
int32_t trackAttributeStateNumber(int32_t value, bool shiftedEnums);
} // namespace ptsl::json
