/*
 * Finds the user's home from HOME, or from the user database when HOME holds no path starting with
 * "/", and builds the documents, application data and settings paths on it. Nothing is cached:
 * each call reads the environment again, so a HOME changed by settleHomeEnvironment takes effect
 * from the next call. A default juce::File stands for "no home" and is passed on to the caller
 * instead of a path built on nothing.
 */
#include "foundation/UserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "foundation/FileReader.h"

namespace qvr
{
namespace
{
// The account's home from the user database; empty when it has none.
juce::String accountHome()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, hence the fixed size. A buffer that is
    // still too small makes getpwuid_r fail, which counts as no home.
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    struct passwd entry = {};
    struct passwd* found = nullptr;
    // A user without an entry is not an error: the call then returns 0 and leaves found null, so
    // both are checked.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return {};
    // pw_dir points into buffer, so the text is copied before the buffer goes away.
    const auto home = juce::String::fromUTF8(found->pw_dir);
    // JUCE also counts "~..." as absolute; the test for "/" keeps such a path out.
    return juce::File::isAbsolutePath(home) && home.startsWithChar('/') ? home : juce::String();
}

juce::String homeFromEnvironment()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr)
        return {};
    const auto text = juce::String::fromUTF8(home);
    return text.startsWithChar('/') ? text : juce::String();
}

// A folder named "~/..." or "~" from the home; another absolute one as it is; a relative one
// in the home.
juce::File inHome(const juce::File& home, const juce::String& folder)
{
    if (folder == "~")
        return home;
    if (folder.startsWith("~/"))
        return home.getChildFile(folder.substring(2));
    if (folder.startsWithChar('/'))
        return juce::File(folder);
    return home.getChildFile(folder);
}

#if !defined(__APPLE__)
// The desktop's own place for a user folder, as JUCE reads it ("$HOME/..." lines of
// ~/.config/user-dirs.dirs), when that folder exists; else the fallback in the home.
juce::File desktopFolder(const juce::File& home, const char* key, const char* fallback)
{
    juce::File found;
    const auto list = home.getChildFile(".config/user-dirs.dirs");
    if (list.existsAsFile())
        readFileLines(list,
                      [&](std::string_view raw)
                      {
                          const auto line =
                              juce::String::fromUTF8(raw.data(), static_cast<int>(raw.size())).trimStart();
                          // The first entry that passes the checks below wins; an entry that fails
                          // them leaves found empty, so a later one can still count.
                          if (found != juce::File() || !line.startsWith(key))
                              return;
                          // With home /home/ann, XDG_DOCUMENTS_DIR="$HOME/Papers" becomes
                          // /home/ann/Papers.
                          const auto path = line.replace("$HOME", home.getFullPathName())
                                                .fromFirstOccurrenceOf("=", false, false)
                                                .trim()
                                                .unquoted();
                          if (juce::File::isAbsolutePath(path) && path.startsWithChar('/') &&
                              juce::File(path).isDirectory())
                              found = juce::File(path);
                      });
    return found != juce::File() ? found : home.getChildFile(fallback);
}
#endif
} // namespace

juce::File userHomeFolder()
{
    auto home = homeFromEnvironment();
    if (home.isEmpty())
        home = accountHome();
    return home.isEmpty() ? juce::File() : juce::File(home);
}

juce::File userDocumentsFolder()
{
    const auto home = userHomeFolder();
    if (home == juce::File())
        return {};
#if defined(__APPLE__)
    return home.getChildFile("Documents");
#else
    return desktopFolder(home, "XDG_DOCUMENTS_DIR", "Documents");
#endif
}

juce::File userApplicationDataFolder()
{
    const auto home = userHomeFolder();
    if (home == juce::File())
        return {};
#if defined(__APPLE__)
    return home.getChildFile("Library");
#else
    return desktopFolder(home, "XDG_CONFIG_HOME", ".config");
#endif
}

juce::File propertiesFileFor(const juce::PropertiesFile::Options& options)
{
    if (options.commonToAllUsers)
        return options.getDefaultFile(); // no home in it
    const auto home = userHomeFolder();
    if (home == juce::File())
        return {};
#if defined(__APPLE__)
    auto folder = home.getChildFile("Library").getChildFile(options.osxLibrarySubFolder);
    if (options.folderName.isNotEmpty())
        folder = options.folderName.startsWithChar('~') || options.folderName.startsWithChar('/')
                     ? inHome(home, options.folderName)
                     : folder.getChildFile(options.folderName);
#else
    const auto folder = options.folderName.isNotEmpty() ? inHome(home, options.folderName)
                                                        : home.getChildFile("." + options.applicationName);
#endif
    // A suffix with its dot replaces what follows the last dot of the name: "My.App" with ".conf"
    // gives "My.conf", but with "conf" it gives "My.App.conf".
    return options.filenameSuffix.startsWithChar('.')
               ? folder.getChildFile(options.applicationName).withFileExtension(options.filenameSuffix)
               : folder.getChildFile(options.applicationName + "." + options.filenameSuffix);
}

void settleHomeEnvironment()
{
    if (homeFromEnvironment().isNotEmpty())
        return;
    const auto home = accountHome();
    // The final 1 overwrites a HOME that is set but empty or relative. setenv is not safe beside
    // threads reading the environment, so this belongs before any are started.
    if (home.isNotEmpty())
        ::setenv("HOME", home.toRawUTF8(), 1);
}
} // namespace qvr
