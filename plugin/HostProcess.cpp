#include "plugin/HostProcess.h"

#if JUCE_MAC
#include <crt_externs.h>
#endif

#include "foundation/FileReader.h"

namespace
{
// A command line far longer than any host's (Linux allows two megabytes); one longer is
// read as none rather than in part.
constexpr juce::int64 kMaxCommandLineBytes = 256 * 1024;
// Longer than any path a session is kept at; a longer argument names no session.
constexpr int kMaxPathCharacters = 1000;
// Ardour opens a session by its folder or by a snapshot file in it (a file manager hands it
// the file, a terminal user types the folder); either way it is the session in that folder.
constexpr const char* kArdourSnapshotExtension = ".ardour";
} // namespace

namespace host_process
{
juce::String program()
{
    return juce::File::getSpecialLocation(juce::File::hostApplicationPath).getFullPathName();
}

juce::StringArray arguments()
{
    juce::StringArray args;
#if JUCE_MAC
    const int count = *_NSGetArgc();
    char** values = *_NSGetArgv();
    for (int i = 1; i < count && values != nullptr && values[i] != nullptr; ++i)
        args.add(juce::String::fromUTF8(values[i]));
#elif JUCE_LINUX || JUCE_BSD
    juce::MemoryBlock bytes;
    if (qvr::readFileBytes(juce::File("/proc/self/cmdline"), bytes, kMaxCommandLineBytes).failed())
        return {};
    // The arguments end in a NUL each; the first is the program.
    const auto* data = static_cast<const char*>(bytes.getData());
    const auto size = bytes.getSize();
    bool first = true;
    for (size_t begin = 0; begin < size;)
    {
        size_t end = begin;
        while (end < size && data[end] != '\0')
            ++end;
        if (!first)
            args.add(juce::String::fromUTF8(data + begin, static_cast<int>(end - begin)));
        first = false;
        begin = end + 1;
    }
#endif
    return args;
}

juce::StringArray sessionOf(const juce::StringArray& arguments, const juce::File& workingFolder)
{
    juce::StringArray items;
    for (const auto& argument : arguments)
    {
        if (items.size() >= kMaxSessionItems)
            break;
        if (argument.isEmpty() || argument.length() > kMaxPathCharacters || argument.startsWithChar('-'))
            continue;
        const auto file = juce::File::isAbsolutePath(argument) ? juce::File(argument)
                                                               : workingFolder.getChildFile(argument);
        if (file.existsAsFile() && file.hasFileExtension(kArdourSnapshotExtension))
            items.add(file.getParentDirectory().getFullPathName());
        else if (file.exists())
            items.add(file.getFullPathName());
    }
    return items;
}

juce::File startingFolder()
{
    // Hosts change their working folder (JUCE's VST3 hosting does while it loads a plug-in),
    // so a relative argument is taken from the folder the shell started the host in.
    const auto pwd = juce::SystemStats::getEnvironmentVariable("PWD", {});
    if (juce::File::isAbsolutePath(pwd) && juce::File(pwd).isDirectory())
        return juce::File(pwd);
    return juce::File::getCurrentWorkingDirectory();
}

juce::StringArray session()
{
    return sessionOf(arguments(), startingFolder());
}
} // namespace host_process
