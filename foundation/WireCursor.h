#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "foundation/UUID.h"

// Fields are copied as raw bytes; the wire is little-endian and so are all targets we build for.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire format assumes a little-endian host");

// Text field of a command body: at most 64 bytes plus a terminator, no allocation.
class ShortString
{
public:
    static constexpr size_t kMaxLength = 64;

    ShortString() = default;
    ShortString(std::string_view text) { assign(text); }
    ShortString(const char* text) { assign(text != nullptr ? std::string_view(text) : std::string_view()); }
    ShortString(const std::string& text) { assign(text); }

    // Longer texts are cut to their first 64 bytes.
    void assign(std::string_view text)
    {
        length_ = text.size() < kMaxLength ? text.size() : kMaxLength;
        if (length_ > 0)
            std::memcpy(chars_, text.data(), length_);
        chars_[length_] = '\0';
    }
    ShortString& operator=(std::string_view text)
    {
        assign(text);
        return *this;
    }
    ShortString& operator=(const std::string& text)
    {
        assign(text);
        return *this;
    }
    ShortString& operator=(const char* text)
    {
        assign(text != nullptr ? std::string_view(text) : std::string_view());
        return *this;
    }

    const char* c_str() const { return chars_; }
    size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    std::string str() const { return std::string(chars_, length_); }
    std::string_view view() const { return std::string_view(chars_, length_); }

    friend bool operator==(const ShortString& a, const ShortString& b) { return a.view() == b.view(); }
    friend bool operator!=(const ShortString& a, const ShortString& b) { return !(a == b); }

private:
    size_t length_ = 0;
    char chars_[kMaxLength + 1] = {};
};

namespace qvr
{
// Reads fields from [begin, end) of a received buffer. Once a field does not fit, the
// cursor fails and every later read leaves its target untouched, so a body that is
// shorter than its counts claim is never read past its end.
class WireReader
{
public:
    WireReader(const char* data, size_t begin, size_t end) : data_(data), pos_(begin), end_(end)
    {
        if (pos_ > end_)
            failed_ = true;
    }

    bool ok() const { return !failed_; }
    size_t position() const { return pos_; }
    size_t remaining() const { return failed_ ? 0 : end_ - pos_; }

    // Fails the cursor (without moving it) unless n more bytes are there.
    bool has(size_t n)
    {
        if (failed_ || end_ - pos_ < n)
        {
            failed_ = true;
            return false;
        }
        return true;
    }

    template <typename T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0> bool read(T& value)
    {
        if (!has(sizeof(T)))
            return false;
        std::memcpy(&value, data_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return true;
    }

    template <typename D> bool read(BasicUUID<D>& id)
    {
        if (!has(16))
            return false;
        std::memcpy(id.data(), data_ + pos_, 16);
        pos_ += 16;
        return true;
    }

    // One length byte N, then N bytes of which the first 64 are kept; the cursor moves past all N.
    bool read(ShortString& text)
    {
        if (!has(1))
            return false;
        const auto length = static_cast<uint8_t>(data_[pos_]);
        if (end_ - pos_ - 1 < length)
        {
            failed_ = true;
            return false;
        }
        text.assign(std::string_view(data_ + pos_ + 1, length));
        pos_ += 1 + size_t(length);
        return true;
    }

    // Same name as WireWriter::field, so one field list can drive both directions.
    template <typename T> bool field(T& value) { return read(value); }

    // count raw values straight into dst.
    template <typename T> bool readArray(T* dst, size_t count)
    {
        if (!has(count * sizeof(T)))
            return false;
        std::memcpy(dst, data_ + pos_, count * sizeof(T));
        pos_ += count * sizeof(T);
        return true;
    }

    // Pointer to the next n bytes (checked), advancing past them.
    const char* take(size_t n)
    {
        if (!has(n))
            return nullptr;
        const char* p = data_ + pos_;
        pos_ += n;
        return p;
    }

private:
    const char* data_;
    size_t pos_;
    size_t end_;
    bool failed_ = false;
};

// Writes fields from a start offset into a buffer of a given capacity; once a field does
// not fit the cursor fails and writes nothing more.
class WireWriter
{
public:
    WireWriter(char* data, size_t begin, size_t capacity) : data_(data), pos_(begin), end_(capacity)
    {
        if (pos_ > end_)
            failed_ = true;
    }

    bool ok() const { return !failed_; }
    size_t position() const { return pos_; }

    bool has(size_t n)
    {
        if (failed_ || end_ - pos_ < n)
        {
            failed_ = true;
            return false;
        }
        return true;
    }

    template <typename T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0> bool write(T value)
    {
        if (!has(sizeof(T)))
            return false;
        std::memcpy(data_ + pos_, &value, sizeof(T));
        pos_ += sizeof(T);
        return true;
    }

    template <typename D> bool write(const BasicUUID<D>& id)
    {
        if (!has(16))
            return false;
        std::memcpy(data_ + pos_, id.data(), 16);
        pos_ += 16;
        return true;
    }

    bool write(const ShortString& text)
    {
        if (!has(1 + text.size()))
            return false;
        data_[pos_] = static_cast<char>(static_cast<uint8_t>(text.size()));
        std::memcpy(data_ + pos_ + 1, text.c_str(), text.size());
        pos_ += 1 + text.size();
        return true;
    }

    template <typename T> bool field(const T& value) { return write(value); }

    template <typename T> bool writeArray(const T* src, size_t count)
    {
        if (!has(count * sizeof(T)))
            return false;
        std::memcpy(data_ + pos_, src, count * sizeof(T));
        pos_ += count * sizeof(T);
        return true;
    }

    // Pointer to the next n bytes (checked), advancing past them.
    char* take(size_t n)
    {
        if (!has(n))
            return nullptr;
        char* p = data_ + pos_;
        pos_ += n;
        return p;
    }

private:
    char* data_;
    size_t pos_;
    size_t end_;
    bool failed_ = false;
};
} // namespace qvr
