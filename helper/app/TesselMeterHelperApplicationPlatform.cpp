/*
 * Keeps the macOS process and menu-bar calls behind plain functions, so that callers need no
 * platform checks. Elsewhere these functions do nothing or return null, and the folder lookup
 * alone still has work to do.
 */
#include "helper/app/TesselMeterHelperApplicationPlatform.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_MAC
#include <ApplicationServices/ApplicationServices.h>
#endif

namespace helper_platform
{
void makeUIElementProcess()
{
#if JUCE_MAC
    ProcessSerialNumber psn = {0, kCurrentProcess};
    TransformProcessType(&psn, kProcessTransformToUIElementApplication);
#endif
}

void clearMainMenu()
{
#if JUCE_MAC
    juce::MenuBarModel::setMacMainMenu(nullptr);
#endif
}

std::unique_ptr<juce::ApplicationCommandManager>
makeQuitCommandManager([[maybe_unused]] juce::ApplicationCommandTarget& target)
{
#if JUCE_MAC
    auto manager = std::make_unique<juce::ApplicationCommandManager>();
    // The manager keeps a plain pointer to the target, so the target must outlive it.
    manager->registerAllCommandsForTarget(&target);
    manager->setFirstCommandTarget(&target);
    return manager;
#else
    return nullptr;
#endif
}

void releaseDefaultLookAndFeel()
{
#if JUCE_MAC
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
#endif
}

juce::File applicationBundleDirectory()
{
    const auto executable = juce::File::getSpecialLocation(juce::File::currentApplicationFile);
#if JUCE_MAC
    // currentApplicationFile is the ".app" folder itself there.
    return executable;
#else
    // On Linux the special location is the executable file itself, so its parent is the folder.
    return executable.isDirectory() ? executable : executable.getParentDirectory();
#endif
}
} // namespace helper_platform
