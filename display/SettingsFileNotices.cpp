/*
 * Builds the texts of two warnings about a settings file and shows them in asynchronous alerts.
 * Each show function composes its text with the matching message function and hands it to one
 * shared helper, so a text can also be had without opening a window. Nothing is kept between
 * calls.
 */
#include "display/SettingsFileNotices.h"

#include <sys/stat.h>

namespace SettingsFileNotices
{
namespace
{
// A folder, a node behind a link, or nothing where the file belongs is no previous file.
bool isRegularFile(const juce::File& file)
{
    // stat follows links: a link to a regular file counts as one, while a dangling link makes the
    // call fail and gives false.
    struct stat info = {};
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

void showWarning(const juce::String& title, const juce::String& message, juce::Component* over)
{
    // Returns at once; with the null callback nobody is told when the alert is dismissed.
    juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                     .withIconType(juce::MessageBoxIconType::WarningIcon)
                                     .withTitle(title)
                                     .withMessage(message)
                                     .withButton(TRANS("OK"))
                                     .withAssociatedComponent(over),
                                 nullptr);
}
} // namespace

juce::String notReadMessage(const juce::String& programName, const juce::String& problem,
                            const juce::String& consequence)
{
    // An empty consequence leaves out its blank line too.
    return programName + " could not use its settings file.\n\n" + problem +
           (consequence.isNotEmpty() ? "\n\n" + consequence : juce::String());
}

juce::String notSavedMessage(const juce::String& programName, const juce::Result& result,
                             const juce::File& settingsFile)
{
    // The disk is looked at while the text is built: when a first save fails and no file exists
    // yet, the last sentence is left out.
    return programName + " could not save its settings.\n\n" + result.getErrorMessage() +
           (isRegularFile(settingsFile) ? "\n\nThe previous settings file is unchanged." : "");
}

void showNotRead(const juce::String& programName, const juce::String& problem,
                 const juce::String& consequence, juce::Component* over)
{
    showWarning(kNotReadTitle, notReadMessage(programName, problem, consequence), over);
}

void showNotSaved(const juce::String& programName, const juce::Result& result, const juce::File& settingsFile,
                  juce::Component* over)
{
    showWarning(kNotSavedTitle, notSavedMessage(programName, result, settingsFile), over);
}
} // namespace SettingsFileNotices
