/*
 * Traces a settings-file problem and then shows it through SettingsFileNotices; a read problem is
 * fetched from Settings, while a save failure is passed in as a Result.
 */
#include "bridge/app/FileProblemAlerts.h"

#include "bridge/app/Settings.h"
#include "display/SettingsFileNotices.h"
#include "foundation/Trace.h"

namespace FileProblemAlerts
{
namespace
{
constexpr const char* kProgramName = "Tessel Gantry";
}

void showStartupProblems(const Settings& settings)
{
    const auto& problem = settings.getReadProblem();
    // An empty text means there was no read problem, so neither a trace line nor an alert is
    // produced.
    if (problem.isEmpty())
        return;
    TRACE(kPriority_Medium | kCategory_Basic, "FileProblemAlerts - settings not read - %s",
          problem.toRawUTF8());
    SettingsFileNotices::showNotRead(kProgramName, problem, "Systems you had added have to be added again.");
}

void showSettingsSaveFailure(const juce::Result& result, const juce::File& settingsFile)
{
    TRACE(kPriority_Medium | kCategory_Basic, "FileProblemAlerts - settings not saved - %s",
          SettingsFileNotices::notSavedMessage(kProgramName, result, settingsFile).toRawUTF8());
    SettingsFileNotices::showNotSaved(kProgramName, result, settingsFile);
}
} // namespace FileProblemAlerts
