#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qvr
{
namespace uuid_detail
{
// Reads up to 16 bytes from 32 characters; any other length leaves the bytes zero.
void bytesFromString(std::string_view text, uint8_t* bytes16);
std::string bytesToString(const uint8_t* bytes16);
void randomBytes(uint8_t* bytes16);
} // namespace uuid_detail

// 16 raw bytes, compared as unsigned bytes first byte first. The id kinds below derive
// from this template, so a DeviceID can never be passed where a PluginID is wanted.
template <typename Derived> class BasicUUID
{
public:
    static constexpr size_t kSize = 16;

    BasicUUID() = default;
    explicit BasicUUID(const uint8_t* bytes16) { std::memcpy(bytes_.data(), bytes16, kSize); }
    explicit BasicUUID(std::string_view text) { uuid_detail::bytesFromString(text, bytes_.data()); }

    // 32 hexadecimal digits in either case, two per byte; any other length is the null id.
    static Derived fromString(std::string_view text) { return Derived(text); }
    // A new random id from a version-4 juce::Uuid.
    static Derived createRandom()
    {
        Derived id;
        uuid_detail::randomBytes(id.bytes_.data());
        return id;
    }
    // Explicit conversion between id kinds, for the few places that must cross them.
    template <typename Other> static Derived from(const BasicUUID<Other>& other)
    {
        return Derived(other.data());
    }

    std::string toString() const { return uuid_detail::bytesToString(bytes_.data()); }

    bool isNull() const
    {
        uint64_t x[2];
        std::memcpy(x, bytes_.data(), kSize);
        return (x[0] | x[1]) == 0;
    }

    const uint8_t* data() const { return bytes_.data(); }
    uint8_t* data() { return bytes_.data(); }

    // As two words: ids are compared per received meter entry, and std::array's comparison
    // calls memcmp.
    friend bool operator==(const Derived& a, const Derived& b)
    {
        uint64_t x[2];
        uint64_t y[2];
        std::memcpy(x, a.bytes_.data(), kSize);
        std::memcpy(y, b.bytes_.data(), kSize);
        return x[0] == y[0] && x[1] == y[1];
    }
    friend bool operator!=(const Derived& a, const Derived& b) { return !(a == b); }
    // std::array compares uint8_t lexicographically, i.e. unsigned and first byte first.
    friend bool operator<(const Derived& a, const Derived& b) { return a.bytes_ < b.bytes_; }
    friend bool operator>(const Derived& a, const Derived& b) { return b < a; }
    friend bool operator<=(const Derived& a, const Derived& b) { return !(b < a); }
    friend bool operator>=(const Derived& a, const Derived& b) { return !(a < b); }

protected:
    std::array<uint8_t, kSize> bytes_{};
};

class UUID : public BasicUUID<UUID>
{
public:
    using BasicUUID::BasicUUID;
};
} // namespace qvr

// A plug-in system, a bridge or the helper.
class DeviceID : public qvr::BasicUUID<DeviceID>
{
public:
    using BasicUUID::BasicUUID;
};

// One plug-in instance.
class PluginID : public qvr::BasicUUID<PluginID>
{
public:
    using BasicUUID::BasicUUID;
};

// One meter group of a bridge configuration.
class GroupID : public qvr::BasicUUID<GroupID>
{
public:
    using BasicUUID::BasicUUID;
};

namespace qvr
{
using ::DeviceID;
using ::GroupID;
using ::PluginID;
} // namespace qvr

static_assert(sizeof(DeviceID) == 16 && sizeof(PluginID) == 16 && sizeof(qvr::UUID) == 16);

template <typename Derived> struct QvrUUIDHash
{
    size_t operator()(const Derived& id) const noexcept
    {
        size_t h = 1469598103934665603ULL;
        for (size_t i = 0; i < Derived::kSize; ++i)
            h = (h ^ id.data()[i]) * 1099511628211ULL;
        return h;
    }
};

namespace std
{
template <> struct hash<qvr::UUID> : QvrUUIDHash<qvr::UUID>
{
};
template <> struct hash<DeviceID> : QvrUUIDHash<DeviceID>
{
};
template <> struct hash<PluginID> : QvrUUIDHash<PluginID>
{
};
template <> struct hash<GroupID> : QvrUUIDHash<GroupID>
{
};
} // namespace std
