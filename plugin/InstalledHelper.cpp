#include "plugin/InstalledHelper.h"

#include <cstdlib>
#include <filesystem>

#include <juce_core/juce_core.h>

#include "foundation/UserFolders.h"
#if !JUCE_MAC
#include <dlfcn.h>
#endif

// The install's program folder, relative to its prefix (CMAKE_INSTALL_BINDIR).
#ifndef TESSEL_INSTALL_BINDIR
#define TESSEL_INSTALL_BINDIR "bin"
#endif

namespace fs = std::filesystem;

namespace
{
bool isBundle(const fs::path& folder)
{
    const auto extension = folder.extension();
    return extension == ".vst3" || extension == ".lv2";
}

#if !JUCE_MAC
// The file this code was loaded from: the plug-in's shared object inside a host, the program
// itself otherwise. Plain dladdr: this runs while static objects are built.
std::string thisBinary()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&thisBinary), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::error_code error;
    const auto path = fs::absolute(info.dli_fname, error);
    return error ? std::string() : path.string();
}
#endif
} // namespace

namespace InstalledHelper
{
std::string helperForBinary(const std::string& binary, const std::string& home,
                            const std::string& programFolder)
{
    const auto file = fs::path(binary).lexically_normal();
    if (!file.is_absolute() || !file.has_parent_path())
        return {};

    fs::path bundle;
    for (auto folder = file.parent_path(); folder.has_relative_path(); folder = folder.parent_path())
        if (isBundle(folder))
        {
            bundle = folder;
            break;
        }
    // A standalone program: the helper is installed beside it.
    if (bundle.empty())
        return (file.parent_path() / kProgramName).string();

    const auto pluginFolder = bundle.parent_path();
    const auto folderName = pluginFolder.filename();
    // <prefix>/lib/vst3 or <prefix>/lib/lv2: the system-wide and prefixed installs.
    if ((folderName == "vst3" || folderName == "lv2") && pluginFolder.parent_path().filename() == "lib")
        return (pluginFolder.parent_path().parent_path() / programFolder / kProgramName).string();
    // ~/.vst3 or ~/.lv2: the per-user install, whose programs are in ~/.local.
    if (!home.empty())
    {
        const auto homeFolder = fs::path(home).lexically_normal();
        if (pluginFolder == homeFolder / ".vst3" || pluginFolder == homeFolder / ".lv2")
            return (homeFolder / ".local" / programFolder / kProgramName).string();
    }
    return {};
}

std::string defaultPath()
{
#if JUCE_MAC
    return "/Applications/Tessel Meter Helper.app";
#else
    return helperForBinary(thisBinary(), qvr::userHomeFolder().getFullPathName().toStdString(),
                           TESSEL_INSTALL_BINDIR);
#endif
}
} // namespace InstalledHelper
