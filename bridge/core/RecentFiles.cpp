/*
 * Keeps the recent files as one newline-separated settings string, split, reordered and written
 * back on each call.
 */
#include "bridge/core/RecentFiles.h"

#include "bridge/core/BridgeSettings.h"
#include "foundation/Trace.h"

void registerRecentFile(const juce::URL& url, BridgeSettings& settings)
{
    if (!url.isLocalFile())
    {
        Singleton<Trace>::getInstance()->writeTrace(kPriority_Medium | kCategory_Configuration,
                                                    "registerRecentFile File - not local file");
        return;
    }
    using namespace BridgeSettingKeys;
    const auto path = url.getLocalFile().getFullPathName();
    juce::StringArray recent;
    recent.addTokens(settings.getValue(sRecentFiles, {}), "\n", {});
    recent.removeEmptyStrings();
    // Removed before the insert, so registering b in a, b, c gives b, a, c.
    recent.removeString(path); // exact, case-sensitive
    recent.insert(0, path);
    // The floor of 1 keeps the path just inserted.
    while (recent.size() > juce::jmax(1, kMaxRecentFiles))
        recent.remove(recent.size() - 1);
    settings.setValue(sRecentFiles, recent.joinIntoString("\n"));
}
