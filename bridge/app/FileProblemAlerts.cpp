#include "bridge/app/FileProblemAlerts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/app/Settings.h"
#include "foundation/Trace.h"

namespace FileProblemAlerts
{
void showStartupProblems(const Settings& settings)
{
    const auto& problem = settings.getReadProblem();
    if (problem.isEmpty())
        return;
    TRACE(kPriority_Medium | kCategory_Basic, "FileProblemAlerts - settings not read - %s",
          problem.toRawUTF8());
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Settings Not Read",
                                           "Tessel Gantry could not use its settings file.\n\n" + problem +
                                               "\n\nSystems you had added have to be added again.");
}

void showSettingsSaveFailure(const juce::Result& result, const juce::File& settingsFile)
{
    // A folder (or nothing) where the file belongs is no previous file.
    const auto kept = settingsFile.existsAsFile() ? "\n\nThe previous settings file is unchanged." : "";
    const auto message = "Tessel Gantry could not save its settings.\n\n" + result.getErrorMessage() + kept;
    TRACE(kPriority_Medium | kCategory_Basic, "FileProblemAlerts - settings not saved - %s",
          message.toRawUTF8());
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Settings Not Saved",
                                           message);
}
} // namespace FileProblemAlerts
