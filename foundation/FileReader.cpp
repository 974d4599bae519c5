#include "foundation/FileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "foundation/FileErrors.h"
#include "foundation/FileLinks.h"
#include "foundation/TextDecoding.h"

namespace qvr
{
namespace
{
juce::Result failFor(const juce::File& file, const juce::String& what)
{
    return juce::Result::fail("The file " + file.getFullPathName() + " " + what);
}

juce::String tooLarge(juce::int64 maxBytes)
{
    return "is too large (more than " + juce::String(maxBytes / (1024 * 1024)) + " MB)";
}

// The XML scanner's position helpers: [at, end) of the text.
size_t findFrom(std::string_view text, size_t at, std::string_view what)
{
    const auto found = text.find(what, at);
    return found == std::string_view::npos ? text.size() : found + what.size();
}

bool startsAt(std::string_view text, size_t at, std::string_view what)
{
    return text.compare(at, what.size(), what) == 0;
}
} // namespace

namespace
{
// Opens a regular file for reading, non-blocking: looked at before it is opened (opening a
// device can do things of its own) and again once open (the path may have been replaced by a
// FIFO in between). Its descriptor, or -1 with the failure in `result`.
int openRegularFile(const juce::File& file, juce::int64 maxBytes, bool refuseLarger, juce::Result& result)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
    {
        result = juce::Result::fail("No file was named");
        return -1;
    }
    struct stat info = {};
    if (::stat(path.toRawUTF8(), &info) != 0)
    {
        result = errno == ENOENT ? failFor(file, "does not exist")
                                 : failFor(file, "can't be read: " + describeFileError(errno));
        return -1;
    }
    if (!S_ISREG(info.st_mode))
    {
        // Through a link, both are named: the link is the user's, what it names is not.
        const auto linked = checkLinkLeadsToAFile(file);
        result = linked.failed() ? linked : failFor(file, describeFileKind(info.st_mode));
        return -1;
    }
    if (refuseLarger && info.st_size > maxBytes)
    {
        result = failFor(file, tooLarge(maxBytes));
        return -1;
    }
    const int fd = ::open(path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        result = failFor(file, "can't be read: " + describeFileError(errno));
        return -1;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        result = failFor(file, describeFileKind(info.st_mode));
        ::close(fd);
        return -1;
    }
    result = juce::Result::ok();
    return fd;
}

// One read into the buffer, again after a signal: the bytes read, 0 at the end, -1 on failure.
ssize_t readSome(int fd, char* buffer, size_t size)
{
    for (;;)
    {
        const auto got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}
} // namespace

juce::Result readFileBytes(const juce::File& file, juce::MemoryBlock& bytes, juce::int64 maxBytes)
{
    juce::Result result = juce::Result::ok();
    bytes.reset();
    const int fd = openRegularFile(file, maxBytes, true, result);
    if (fd < 0)
        return result;
    char buffer[16384];
    while (result.wasOk())
    {
        const auto got = readSome(fd, buffer, sizeof(buffer));
        if (got < 0)
            result = failFor(file, "can't be read: " + describeFileError(errno));
        else if (got == 0)
            break;
        else if (static_cast<juce::int64>(bytes.getSize()) + got > maxBytes) // it grew while read
            result = failFor(file, tooLarge(maxBytes));
        else
            bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    if (result.failed())
        bytes.reset();
    return result;
}

juce::Result readFileLines(const juce::File& file, const std::function<void(std::string_view)>& onLine,
                           LinesRead* read, juce::int64 maxBytes, size_t maxLineBytes)
{
    LinesRead counts;
    juce::Result result = juce::Result::ok();
    const int fd = openRegularFile(file, maxBytes, false, result);
    if (fd >= 0)
    {
        std::string line;
        line.reserve(std::min<size_t>(maxLineBytes, 4096));
        bool tooLong = false;
        const auto endLine = [&]
        {
            if (tooLong)
                ++counts.linesTooLong;
            else
                onLine(line);
            line.clear();
            tooLong = false;
        };
        char buffer[16384];
        juce::int64 total = 0;
        while (result.wasOk())
        {
            const auto wanted = static_cast<size_t>(std::min<juce::int64>(sizeof(buffer), maxBytes - total));
            if (wanted == 0)
            {
                char probe = 0;
                const auto more = readSome(fd, &probe, 1);
                counts.cut = more > 0;
                if (more < 0)
                    result = failFor(file, "can't be read: " + describeFileError(errno));
                break;
            }
            const auto got = readSome(fd, buffer, wanted);
            if (got < 0)
            {
                result = failFor(file, "can't be read: " + describeFileError(errno));
                break;
            }
            if (got == 0)
                break;
            total += got;
            for (ssize_t i = 0; i < got; ++i)
            {
                if (buffer[i] == '\n')
                    endLine();
                else if (line.size() < maxLineBytes)
                    line += buffer[i];
                else
                    tooLong = true;
            }
        }
        // A last line without its new line still counts; what was cut off is no line.
        if (result.wasOk() && !counts.cut && (!line.empty() || tooLong))
            endLine();
        ::close(fd);
    }
    if (read != nullptr)
        *read = counts;
    return result;
}

juce::String decodeFileText(const char* data, size_t size)
{
    // UTF-16 with its byte-order mark is decoded by the library, which stays within the data;
    // anything else is UTF-8, checked before it is decoded.
    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian(data) ||
                      juce::CharPointer_UTF16::isByteOrderMarkLittleEndian(data)))
        return juce::String::createStringFromData(data, static_cast<int>(size));
    const size_t start = size >= 3 && juce::CharPointer_UTF8::isByteOrderMark(data) ? 3 : 0;
    return decodeText(data + start, size - start);
}

juce::Result readFileText(const juce::File& file, juce::String& text, juce::int64 maxBytes)
{
    juce::MemoryBlock bytes;
    const auto read = readFileBytes(file, bytes, maxBytes);
    if (read.failed())
        return read;
    text = decodeFileText(static_cast<const char*>(bytes.getData()), bytes.getSize());
    return juce::Result::ok();
}

juce::Result checkXmlText(std::string_view text, int maxNesting)
{
    // Counts open elements the way JUCE's parser descends into them; comments, CDATA,
    // processing instructions and quoted attribute values are passed over as it passes them.
    // Text the parser would refuse may be counted too deep, never too shallow.
    int depth = 0;
    for (size_t at = 0; at < text.size();)
    {
        if (text[at] != '<')
        {
            ++at;
            continue;
        }
        if (startsAt(text, at, "</"))
        {
            depth = depth > 0 ? depth - 1 : 0;
            at = findFrom(text, at, ">");
        }
        else if (startsAt(text, at, "<!--"))
            at = findFrom(text, at + 4, "-->");
        else if (startsAt(text, at, "<![CDATA["))
            at = findFrom(text, at + 9, "]]>");
        else if (startsAt(text, at, "<!DOCTYPE") || startsAt(text, at, "<!doctype"))
            return juce::Result::fail("has a document type declaration, which this program does not read");
        else if (startsAt(text, at, "<?"))
            at = findFrom(text, at + 2, "?>");
        else
        {
            // An element's start tag; it opens a level unless it closes itself. The parser
            // grows an attribute value by one allocation and copy per character reference, so
            // their number per value is bounded too.
            char quote = 0;
            int references = 0;
            size_t end = at + 1;
            for (; end < text.size(); ++end)
            {
                const char c = text[end];
                if (quote != 0)
                {
                    quote = c == quote ? 0 : quote;
                    if (c == '&' && ++references > kMaxReferencesPerAttribute)
                        return juce::Result::fail("has an attribute value of more than " +
                                                  juce::String(kMaxReferencesPerAttribute) +
                                                  " character references");
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                    references = 0;
                }
                else if (c == '>')
                    break;
            }
            if (end >= text.size())
                break; // cut short: the parser refuses it
            if (text[end - 1] != '/' && ++depth > maxNesting)
                return juce::Result::fail("nests its elements more than " + juce::String(maxNesting) +
                                          " levels deep");
            at = end + 1;
        }
    }
    return juce::Result::ok();
}

std::unique_ptr<juce::XmlElement> parseXmlText(const juce::String& text, juce::String* whyNot)
{
    const auto checked = checkXmlText(text);
    if (checked.failed())
    {
        if (whyNot != nullptr)
            *whyNot = checked.getErrorMessage();
        return nullptr;
    }
    juce::XmlDocument document(text);
    auto root = document.getDocumentElement();
    if (root == nullptr && whyNot != nullptr)
    {
        const auto error = document.getLastParseError();
        *whyNot = "is not well-formed XML" + (error.isNotEmpty() ? " (" + error + ")" : juce::String());
    }
    return root;
}

juce::Result readXmlFile(const juce::File& file, std::unique_ptr<juce::XmlElement>& root,
                         juce::int64 maxBytes)
{
    juce::String text;
    const auto read = readFileText(file, text, maxBytes);
    if (read.failed())
        return read;
    if (text.trim().isEmpty())
        return failFor(file, "is empty");
    juce::String whyNot;
    root = parseXmlText(text, &whyNot);
    if (root == nullptr)
        return failFor(file, whyNot);
    return juce::Result::ok();
}

juce::File setAsideUnreadable(const juce::File& file)
{
    // A link stays: the regular file it names is set aside, and the next save writes a new one
    // there. What else a link names is not this program's to move (a device, a FIFO).
    juce::File named;
    if (followLinks(file, named).failed())
        return {};
    struct stat info = {};
    if (::lstat(named.getFullPathName().toRawUTF8(), &info) != 0 || S_ISDIR(info.st_mode) ||
        (named != file && !S_ISREG(info.st_mode)))
        return {};
    const auto aside = named.getSiblingFile(named.getFileName() + ".unreadable");
    // rename() moves a FIFO or device node as it is, without opening it.
    if (std::rename(named.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) != 0)
        return {};
    return aside;
}
} // namespace qvr
