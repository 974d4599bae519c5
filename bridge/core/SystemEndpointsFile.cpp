/*
 * Keeps the endpoints as one XML value of the settings, read and rewritten as a whole. Both read
 * and store take the elements through readEntry, so one it rejects stays out of the map and is
 * gone after the next rewrite. The order of the elements stands for when each endpoint last
 * changed: store appends at the end and cuts from the front, and no time is written.
 */
#include "bridge/core/SystemEndpointsFile.h"

#include "bridge/core/BridgeClientSettingKeys.h"
#include "bridge/core/BridgeSettings.h"

namespace
{
constexpr const char kSystemTag[] = "System";
constexpr const char kIdAttribute[] = "id";
constexpr const char kAddressAttribute[] = "address";
constexpr const char kPortAttribute[] = "port";

bool readEntry(const juce::XmlElement& entry, DeviceID& id, asio::ip::tcp::endpoint& endpoint)
{
    if (!entry.hasTagName(kSystemTag))
        return false;
    const auto idText = entry.getStringAttribute(kIdAttribute);
    // A missing attribute reads as empty text and fails the length test, so only 32 hex digits
    // reach fromString.
    if (idText.length() != 32 || !idText.containsOnly("0123456789abcdefABCDEF"))
        return false;
    id = DeviceID::fromString(idText.toStdString());
    asio::error_code error;
    const auto address =
        asio::ip::make_address_v4(entry.getStringAttribute(kAddressAttribute).toStdString(), error);
    const auto portText = entry.getStringAttribute(kPortAttribute);
    // Five digits at most keep getIntValue from overflowing: "99999" still converts and is then
    // turned down by the range check below.
    if (error || address.is_unspecified() || portText.isEmpty() || !portText.containsOnly("0123456789") ||
        portText.length() > 5)
        return false;
    const int port = portText.getIntValue();
    if (id.isNull() || port <= 0 || port > 65535)
        return false;
    endpoint = {address, static_cast<uint16_t>(port)};
    return true;
}
} // namespace

SystemEndpointsFile::SystemEndpointsFile(BridgeSettings& settings) : settings_(settings) {}

std::map<DeviceID, asio::ip::tcp::endpoint> SystemEndpointsFile::read() const
{
    std::map<DeviceID, asio::ip::tcp::endpoint> result;
    const auto xml = settings_.getXmlValue(BridgeClientSettingKeys::sSystemEndpoints);
    if (xml == nullptr)
        return result;
    for (const auto* entry : xml->getChildIterator())
    {
        // Counts the systems taken, not the elements seen, so skipped entries and repeated ids use
        // up no place.
        if (result.size() >= kMaxSystems)
            break;
        DeviceID id;
        asio::ip::tcp::endpoint endpoint;
        if (readEntry(*entry, id, endpoint))
            result[id] = endpoint;
    }
    return result;
}

void SystemEndpointsFile::store(const DeviceID& id, const asio::ip::tcp::endpoint& endpoint)
{
    if (id.isNull() || endpoint.port() == 0 || !endpoint.address().is_v4())
        return;
    const auto stored = read();
    if (const auto found = stored.find(id); found != stored.end() && found->second == endpoint)
        return;
    // The answered system goes last; the oldest leave first when the list is full.
    juce::XmlElement root(BridgeClientSettingKeys::sSystemEndpoints);
    // The elements are walked again because the map from read() is sorted by id and has lost their
    // order.
    const auto old = settings_.getXmlValue(BridgeClientSettingKeys::sSystemEndpoints);
    std::vector<std::pair<DeviceID, asio::ip::tcp::endpoint>> kept;
    if (old != nullptr)
        for (const auto* entry : old->getChildIterator())
        {
            DeviceID otherId;
            asio::ip::tcp::endpoint other;
            if (readEntry(*entry, otherId, other) && otherId != id)
                kept.emplace_back(otherId, other);
        }
    kept.emplace_back(id, endpoint);
    // With 256 other systems kept, the new one makes 257, so skip is 1 and the first element is
    // left out.
    const size_t skip = kept.size() > kMaxSystems ? kept.size() - kMaxSystems : 0;
    for (size_t i = skip; i < kept.size(); ++i)
    {
        auto* entry = root.createNewChildElement(kSystemTag);
        entry->setAttribute(kIdAttribute, juce::String(kept[i].first.toString()).toUpperCase());
        entry->setAttribute(kAddressAttribute, juce::String(kept[i].second.address().to_string()));
        entry->setAttribute(kPortAttribute, static_cast<int>(kept[i].second.port()));
    }
    settings_.setValue(BridgeClientSettingKeys::sSystemEndpoints, &root);
}
