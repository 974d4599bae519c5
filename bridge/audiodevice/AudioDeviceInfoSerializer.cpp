/*
 * Converts an AudioDeviceInfo to an XML document and back, and rewrites a stored file in place.
 * serialize builds the whole tree in memory and hands it to writeWhole; read parses a file and
 * sends each child of the root to loadScalar or loadMeters. update chains the two: it reads the
 * file, lets a plan select, rename and recolour the stored meters, and writes the result to the
 * same path. A bad scalar fails the whole read, while a bad meter is merely left out. Children are
 * handled in document order, which matters inside a Meter, where the format has to come before the
 * channel mapping.
 */
#include "bridge/audiodevice/AudioDeviceInfoSerializer.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "bridge/core/DocumentFile.h"
#include "foundation/FileReader.h"
#include "foundation/FileWriter.h"
#include "foundation/Ids.h"
#include "foundation/TextDecoding.h"
#include "foundation/Trace.h"

namespace
{
// These names are the file format, shared by the reader and the writer. After renaming one, the
// matching item in files already stored would be passed over as unknown and keep its default
// without any error.
const std::string AUDIO_DEVICE_INFO_TAG_NAME = "AudioDeviceInfo";
const std::string DEVICE_ID_TAG_NAME = "DeviceID";
const std::string DEVICE_ID_ATTRIBUTE_NAME = "value";
const std::string DISPLAY_NAME_TAG_NAME = "DisplayName";
const std::string DISPLAY_NAME_ATTRIBUTE_NAME = "value";
const std::string AUDIO_DEVICE_TYPE_TAG_NAME = "AudioDeviceType";
const std::string AUDIO_DEVICE_TYPE_ATTRIBUTE_NAME = "value";
const std::string ENET_NAME_TAG_NAME = "ENetName";
const std::string ENET_NAME_ATTRIBUTE_NAME = "value";
const std::string DANTE_TIME_SOURCE_TAG_NAME = "DanteTimeSource";
const std::string DANTE_TIME_SOURCE_ATTRIBUTE_NAME = "value";
const std::string AUDIO_DEVICE_NAME_TAG_NAME = "AudioDeviceName";
const std::string AUDIO_DEVICE_NAME_ATTRIBUTE_NAME = "value";
const std::string SAMPLE_RATE_TAG_NAME = "SampleRate";
const std::string SAMPLE_RATE_ATTRIBUTE_NAME = "value";
const std::string BUFFER_SIZE_TAG_NAME = "BufferSize";
const std::string BUFFER_SIZE_ATTRIBUTE_NAME = "value";
const std::string NUMBER_OF_CHANNELS_TAG_NAME = "NumberOfChannels";
const std::string NUMBER_OF_CHANNELS_ATTRIBUTE_NAME = "value";
const std::string METERS_TAG_NAME = "Meters";
const std::string METER_TAG_NAME = "Meter";
const std::string PLUGIN_ID_TAG_NAME = "PluginID";
const std::string PLUGIN_ID_ATTRIBUTE_NAME = "value";
const std::string METER_NAME_TAG_NAME = "Name";
const std::string METER_NAME_ATTRIBUTE_NAME = "value";
const std::string AUDIO_CHANNEL_SET_FORMAT_TAG_NAME = "AudioChannelSetFormat";
const std::string AUDIO_CHANNEL_SET_FORMAT_ATTRIBUTE_NAME = "value";
const std::string CHANNEL_MAPPING_TAG_NAME = "ChannelMapping";
const std::string CHANNEL_TAG_NAME = "Channel";
const std::string CHANNEL_INDEX_ATTRIBUTE_NAME = "ChannelIndex";
const std::string CHANNEL_TYPE_ATTRIBUTE_NAME = "ChannelType";

constexpr auto kTraceWord = kPriority_Medium | kCategory_Basic;

juce::String text(const std::string& utf8)
{
    return qvr::decodeText(utf8);
}

juce::Identifier id(const std::string& name)
{
    return juce::Identifier(name.c_str());
}

// Adds one item as a child element with a single attribute: for a sample rate of 48000, a
// SampleRate element whose value attribute is "48000". The parent owns the new child.
void addValue(juce::XmlElement& parent, const std::string& tag, const std::string& attribute,
              const juce::String& value)
{
    parent.createNewChildElement(text(tag))->setAttribute(id(attribute), value);
}

// Reads an integer the way atoi does (leading blanks, an optional sign, then the digits up
// to the first other character; no digits give 0), but gives nothing when the number does
// not fit an int: the file is outside input, and atoi's result would be undefined.
std::optional<int> parseInteger(const juce::String& value)
{
    const std::string s = value.toStdString();
    size_t i = 0;
    // The cast is needed here and for isdigit below: a byte of a UTF-8 sequence can be negative as
    // a char, and passing that to these functions is undefined.
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    // Held in 64 bits and checked after each digit, so even a very long run of digits stops before
    // it can overflow. The limit is 2147483648, one above INT_MAX, because the sign is applied
    // later: "-2147483648" is accepted, whereas "2147483648" gets through the loop and is refused
    // by the range check after it. "48000 Hz" gives 48000.
    int64_t magnitude = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
    {
        magnitude = magnitude * 10 + (s[i] - '0');
        if (magnitude > static_cast<int64_t>(INT_MAX) + 1)
            return std::nullopt;
    }
    const int64_t result = negative ? -magnitude : magnitude;
    if (result < INT_MIN || result > INT_MAX)
        return std::nullopt;
    return static_cast<int>(result);
}

// The attribute read as an integer; nothing when it is missing or out of range.
std::optional<int> integerAttribute(const juce::XmlElement& element, const std::string& attribute)
{
    if (!element.hasAttribute(text(attribute)))
        return std::nullopt;
    const juce::String value = element.getStringAttribute(text(attribute));
    auto parsed = parseInteger(value);
    if (!parsed)
        TRACE(kTraceWord, "AudioDeviceInfoSerializer::deserialize - %s %s out of range: %s",
              element.getTagName().toRawUTF8(), attribute.c_str(), value.toRawUTF8());
    return parsed;
}

// Nothing means that the attribute is missing. One that is present but empty gives an empty
// string, so an empty display name is a usable value.
std::optional<std::string> textAttribute(const juce::XmlElement& element, const std::string& attribute)
{
    if (!element.hasAttribute(text(attribute)))
        return std::nullopt;
    return element.getStringAttribute(text(attribute)).toStdString();
}

// Builds the channel set of the format and looks the type up in it. The centre channel, type 3, is
// not part of stereo, for example, so a stereo meter does not take it from a file.
bool isChannelTypeOf(AudioChannelSetFormat format, int type)
{
    return createAudioChannelSet(format).getChannelTypes().contains(
        static_cast<juce::AudioChannelSet::ChannelType>(type));
}

// Entry k of the mapping takes the k-th Channel element. A Channel of type 0 (an input
// not yet assigned) keeps its place, so the entries after it stay on their inputs; a type
// that the meter's format lacks leaves the entry as it was.
void loadChannelMapping(const juce::XmlElement& mapping, AudioDeviceMeterInfo& meter)
{
    // All Channel elements are read before the meter is touched, so the early return below leaves
    // its mapping exactly as it was rather than half replaced.
    std::vector<std::pair<int, int>> entries;
    for (auto* channel : mapping.getChildWithTagNameIterator(text(CHANNEL_TAG_NAME)))
    {
        const auto index = integerAttribute(*channel, CHANNEL_INDEX_ATTRIBUTE_NAME);
        const auto type = integerAttribute(*channel, CHANNEL_TYPE_ATTRIBUTE_NAME);
        // Device inputs count from 0; an incomplete entry makes the whole mapping unusable.
        if (!index || !type || *index < 0)
            return;
        entries.emplace_back(*index, *type);
    }

    // Stops at the shorter of the two lists: surplus Channel elements are ignored, and entries
    // without one keep what they had. With two entries and the index and type pairs (2, 0) and (3,
    // 2), entry 0 becomes input 2 unassigned and entry 1 becomes input 3 with type 2, provided the
    // format has that type.
    for (size_t k = 0; k < entries.size() && k < meter.channelMapping.size(); ++k)
    {
        const auto [index, type] = entries[k];
        if (type == juce::AudioChannelSet::unknown)
        {
            TRACE(kTraceWord,
                  "loadChannelMapping - AudioChannelSet::ChannelType::unknown - channelIndex - %d", index);
            meter.channelMapping[k] = {index, juce::AudioChannelSet::unknown};
        }
        else if (isChannelTypeOf(meter.audioChannelSetFormat, type))
        {
            meter.channelMapping[k] = {index, static_cast<juce::AudioChannelSet::ChannelType>(type)};
        }
    }
}

// One Meter element; nothing when a required value is missing.
std::optional<AudioDeviceMeterInfo> loadMeter(const juce::XmlElement& element)
{
    AudioDeviceMeterInfo meter;
    // The order of the children decides the result, since each one is applied to the meter as soon
    // as it is met. A child with an unknown tag is passed over, and an absent child leaves the
    // meter's default.
    for (auto* child : element.getChildIterator())
    {
        if (child->hasTagName(text(PLUGIN_ID_TAG_NAME)))
        {
            const auto value = textAttribute(*child, PLUGIN_ID_ATTRIBUTE_NAME);
            if (!value)
                return std::nullopt;
            meter.pluginID = PluginID::fromString(*value);
        }
        else if (child->hasTagName(text(METER_NAME_TAG_NAME)))
        {
            const auto value = textAttribute(*child, METER_NAME_ATTRIBUTE_NAME);
            if (!value)
                return std::nullopt;
            meter.name = *value;
        }
        else if (child->hasTagName(Ids::meterColor.toString()))
        {
            // Fills the tree the meter already holds instead of replacing it; the null argument
            // means that no undo manager records the change.
            meter.meterColor.copyPropertiesAndChildrenFrom(juce::ValueTree::fromXml(*child), nullptr);
        }
        else if (child->hasTagName(text(AUDIO_CHANNEL_SET_FORMAT_TAG_NAME)))
        {
            const auto value = integerAttribute(*child, AUDIO_CHANNEL_SET_FORMAT_ATTRIBUTE_NAME);
            if (!value)
                return std::nullopt;
            meter.setAudioChannelSetFormat(static_cast<AudioChannelSetFormat>(*value));
        }
        else if (child->hasTagName(text(CHANNEL_MAPPING_TAG_NAME)))
        {
            // The types are checked against the format the meter has at this moment, so the format
            // element has to come earlier in the file, as serialize writes it.
            loadChannelMapping(*child, meter);
        }
    }
    return meter;
}

void loadMeters(const juce::XmlElement& meters, AudioDeviceInfo& info)
{
    for (auto* element : meters.getChildIterator())
    {
        if (!element->hasTagName(text(METER_TAG_NAME)))
        {
            TRACE(kTraceWord, "loadMeters - unknown elementL");
            continue;
        }
        // A rejected meter leaves no gap: the ones after it move up, so positions in info.meters
        // can differ from the positions of the Meter elements in the file.
        if (auto meter = loadMeter(*element))
            info.meters.push_back(std::move(*meter));
    }
}

// A scalar item of the root: false when its value is missing or unusable.
bool loadScalar(const juce::XmlElement& element, AudioDeviceInfo& info)
{
    // Both helpers assign the field only when there is a value, so a failed item leaves the
    // previous one in place, and both report whether there was one.
    const auto textItem = [&](const std::string& attribute, std::string& field)
    {
        const auto value = textAttribute(element, attribute);
        if (value)
            field = *value;
        return value.has_value();
    };
    const auto intItem = [&](const std::string& attribute, int& field)
    {
        const auto value = integerAttribute(element, attribute);
        if (value)
            field = *value;
        return value.has_value();
    };

    if (element.hasTagName(text(DEVICE_ID_TAG_NAME)))
    {
        // textItem fills a std::string, so the id goes through a local one before it is converted.
        // Only a missing attribute counts as a failure here; the text itself is not checked.
        std::string value;
        if (!textItem(DEVICE_ID_ATTRIBUTE_NAME, value))
            return false;
        info.deviceID = DeviceID::fromString(value);
        return true;
    }
    if (element.hasTagName(text(DISPLAY_NAME_TAG_NAME)))
        return textItem(DISPLAY_NAME_ATTRIBUTE_NAME, info.displayName);
    if (element.hasTagName(text(AUDIO_DEVICE_TYPE_TAG_NAME)))
        return textItem(AUDIO_DEVICE_TYPE_ATTRIBUTE_NAME, info.audioDeviceType);
    if (element.hasTagName(text(ENET_NAME_TAG_NAME)))
        return textItem(ENET_NAME_ATTRIBUTE_NAME, info.eNetName);
    if (element.hasTagName(text(DANTE_TIME_SOURCE_TAG_NAME)))
        return intItem(DANTE_TIME_SOURCE_ATTRIBUTE_NAME, info.danteTimeSource);
    if (element.hasTagName(text(AUDIO_DEVICE_NAME_TAG_NAME)))
        return textItem(AUDIO_DEVICE_NAME_ATTRIBUTE_NAME, info.audioDeviceName);
    if (element.hasTagName(text(SAMPLE_RATE_TAG_NAME)))
        return intItem(SAMPLE_RATE_ATTRIBUTE_NAME, info.sampleRate);
    if (element.hasTagName(text(BUFFER_SIZE_TAG_NAME)))
        return intItem(BUFFER_SIZE_ATTRIBUTE_NAME, info.bufferSize);
    if (element.hasTagName(text(NUMBER_OF_CHANNELS_TAG_NAME)))
        return intItem(NUMBER_OF_CHANNELS_ATTRIBUTE_NAME, info.numberOfChannels);
    return true; // other elements are passed over
}
// Replaces the file only when the whole new one is on disk (the checked writer); also removes
// the library's temporary files that saves before it may have left.
juce::Result writeWhole(const juce::XmlElement& root, const juce::File& file)
{
    qvr::removeInterruptedSaves(file, true);
    return qvr::replaceFileWithText(file, root.toString());
}
} // namespace

// The file is not touched until writeWhole at the end, after the complete document has been built.
juce::Result AudioDeviceInfoSerializer::serialize(const AudioDeviceInfo& info, const juce::File& file)
{
    juce::XmlElement root(text(AUDIO_DEVICE_INFO_TAG_NAME));
    addValue(root, DEVICE_ID_TAG_NAME, DEVICE_ID_ATTRIBUTE_NAME, info.deviceID.toString());
    addValue(root, DISPLAY_NAME_TAG_NAME, DISPLAY_NAME_ATTRIBUTE_NAME, text(info.displayName));
    addValue(root, AUDIO_DEVICE_TYPE_TAG_NAME, AUDIO_DEVICE_TYPE_ATTRIBUTE_NAME, text(info.audioDeviceType));
    addValue(root, ENET_NAME_TAG_NAME, ENET_NAME_ATTRIBUTE_NAME, text(info.eNetName));
    addValue(root, DANTE_TIME_SOURCE_TAG_NAME, DANTE_TIME_SOURCE_ATTRIBUTE_NAME,
             juce::String(info.danteTimeSource));
    addValue(root, AUDIO_DEVICE_NAME_TAG_NAME, AUDIO_DEVICE_NAME_ATTRIBUTE_NAME, text(info.audioDeviceName));
    addValue(root, SAMPLE_RATE_TAG_NAME, SAMPLE_RATE_ATTRIBUTE_NAME, juce::String(info.sampleRate));
    addValue(root, BUFFER_SIZE_TAG_NAME, BUFFER_SIZE_ATTRIBUTE_NAME, juce::String(info.bufferSize));
    addValue(root, NUMBER_OF_CHANNELS_TAG_NAME, NUMBER_OF_CHANNELS_ATTRIBUTE_NAME,
             juce::String(info.numberOfChannels));

    auto* meters = root.createNewChildElement(text(METERS_TAG_NAME));
    // Written in display order, which is the order read appends them in and therefore the order
    // that the stored indexes in update refer to.
    for (const auto& meter : info.meters)
    {
        auto* element = meters->createNewChildElement(text(METER_TAG_NAME));
        addValue(*element, PLUGIN_ID_TAG_NAME, PLUGIN_ID_ATTRIBUTE_NAME, meter.pluginID.toString());
        addValue(*element, METER_NAME_TAG_NAME, METER_NAME_ATTRIBUTE_NAME, text(meter.name));
        // addChildElement takes ownership of a raw pointer, hence the release. A meter without a
        // valid colour tree gets no colour element, and reading it back leaves the default.
        if (meter.meterColor.isValid())
            if (auto colour = meter.meterColor.createXml())
                element->addChildElement(colour.release());
        // Has to stay ahead of the channel mapping, because loadChannelMapping tests each type
        // against the format already loaded.
        addValue(*element, AUDIO_CHANNEL_SET_FORMAT_TAG_NAME, AUDIO_CHANNEL_SET_FORMAT_ATTRIBUTE_NAME,
                 juce::String(static_cast<int>(meter.audioChannelSetFormat)));
        auto* mapping = element->createNewChildElement(text(CHANNEL_MAPPING_TAG_NAME));
        // Unassigned entries (type 0) are written too, so that the entries after them keep
        // their places when the file is read back.
        for (const auto& [index, type] : meter.channelMapping)
        {
            auto* channel = mapping->createNewChildElement(text(CHANNEL_TAG_NAME));
            channel->setAttribute(id(CHANNEL_INDEX_ATTRIBUTE_NAME), index);
            channel->setAttribute(id(CHANNEL_TYPE_ATTRIBUTE_NAME), static_cast<int>(type));
        }
    }

    TRACE(kTraceWord, "iFile - %s", file.getFullPathName().toRawUTF8());
    const auto written = writeWhole(root, file);
    if (written.failed())
        TRACE(kTraceWord, "AudioDeviceInfoSerializer::serialize - failed - %s",
              written.getErrorMessage().toRawUTF8());
    return written;
}

bool AudioDeviceInfoSerializer::deserialize(const juce::File& file, AudioDeviceInfo& info)
{
    // Drops the reason. As with read, false does not mean that info is unchanged.
    return read(file, info).wasOk();
}

juce::Result AudioDeviceInfoSerializer::read(const juce::File& file, AudioDeviceInfo& info)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return juce::Result::fail("No file was named");

    // The reader says what is wrong with the path: missing, a folder, a FIFO, links in a loop.
    std::unique_ptr<juce::XmlElement> root;
    // root is only used after this check. The size limit is the one that DocumentFile sets for
    // documents.
    if (const auto readXml = qvr::readXmlFile(file, root, DocumentFile::kMaxDocumentBytes); readXml.failed())
    {
        TRACE(kTraceWord, "AudioDeviceInfoSerializer::deserialize - failed, cannot parse XML - %s",
              readXml.getErrorMessage().toRawUTF8());
        return readXml;
    }
    // This check and the next come before the first item is loaded, so a file refused up to here
    // has not changed info.
    if (!root->hasTagName(text(AUDIO_DEVICE_INFO_TAG_NAME)))
        return juce::Result::fail("The file " + path + " is no audio-device set-up: its root element is <" +
                                  root->getTagName() + ">, not <" + text(AUDIO_DEVICE_INFO_TAG_NAME) + ">");
    if (root->getNumChildElements() == 0)
        return juce::Result::fail("The file " + path + " holds an empty audio-device set-up");

    for (auto* element : root->getChildIterator())
    {
        // Meters are appended wherever the element stands among the scalars, and a second Meters
        // element would add to the first.
        if (element->hasTagName(text(METERS_TAG_NAME)))
        {
            loadMeters(*element, info);
            continue;
        }
        // Stops at the first bad item, with the earlier ones already stored in info. A caller that
        // needs all or nothing should read into a fresh object, as update does.
        if (!loadScalar(*element, info))
            return juce::Result::fail("The file " + path + " has an unusable <" + element->getTagName() +
                                      "> item");
    }
    return juce::Result::ok();
}

juce::Result AudioDeviceInfoSerializer::update(const juce::File& file, const Plan& plan)
{
    const auto path = file.getFullPathName();
    // Tested separately so that a missing file is reported as such and not as an unreadable one.
    if (path.isEmpty() || !file.existsAsFile())
        return juce::Result::fail("no audio-device settings file at \"" + path + "\"");

    // Starts from the defaults, so an item that the file lacks is written back with its default
    // value. The new file holds only what this struct carries; elements that the reader passes
    // over are not kept.
    AudioDeviceInfo info;
    if (!deserialize(file, info))
        return juce::Result::fail("cannot read the audio-device settings file \"" + path + "\"");

    // The plan sees only the ids, in the order read, and answers with indexes into this list.
    // Meters that were skipped while reading are not counted.
    std::vector<PluginID> stored;
    stored.reserve(info.meters.size());
    for (const auto& meter : info.meters)
        stored.push_back(meter.pluginID);

    // The new list is built beside the old one because an index may be used twice or out of order.
    // With stored meters A, B, C and a plan listing indexes 2 and 0, the result is C, A, and B is
    // dropped; an empty plan leaves no meters.
    std::vector<AudioDeviceMeterInfo> meters;
    for (const auto& update : plan(stored))
    {
        // The sign is tested before the cast, which would turn a negative index into a huge one.
        // Returning here comes before any write, so a single bad index leaves the whole file as it
        // was.
        if (update.storedIndex < 0 || static_cast<size_t>(update.storedIndex) >= info.meters.size())
            return juce::Result::fail("no stored meter " + juce::String(update.storedIndex) + " in \"" +
                                      path + "\"");
        // A colour tree of its own, so that a meter listed twice is coloured independently.
        auto meter = info.meters[static_cast<size_t>(update.storedIndex)].withOwnColour();
        meter.name = update.name;
        meter.setColor(update.meterColor);
        meters.push_back(std::move(meter));
    }
    info.meters = std::move(meters);

    // The only step that changes the file, reached once every entry of the plan has been applied.
    // The writer's own message is added to the result so that the caller learns the cause.
    if (const auto written = serialize(info, file); written.failed())
        return juce::Result::fail("cannot write the audio-device settings file \"" + path +
                                  "\": " + written.getErrorMessage());
    return juce::Result::ok();
}
