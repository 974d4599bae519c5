/*
 * Saves an image, or a component rendered into one, as a PNG in a folder beside the running
 * executable and prints its path.
 */
#include "testing/Snapshot.h"

#include <iostream>

namespace testing_support
{
bool writeSnapshot(const juce::Image& image, const juce::String& fileName, const juce::String& folder)
{
    auto dir = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                   .getParentDirectory()
                   .getChildFile(folder);
    dir.createDirectory();
    const auto file = dir.getChildFile(fileName);
    // FileOutputStream appends to an existing file, so an older picture must go first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    // False also covers a folder that could not be created.
    if (!out.openedOk() || !juce::PNGImageFormat().writeImageToStream(image, out))
        return false;
    std::cout << "snapshot: " << file.getFullPathName() << std::endl;
    return true;
}

bool writeSnapshot(juce::Component& component, const juce::String& fileName)
{
    return writeSnapshot(component.createComponentSnapshot(component.getLocalBounds()), fileName);
}
} // namespace testing_support
