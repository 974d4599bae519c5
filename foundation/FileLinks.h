#pragma once

#include <juce_core/juce_core.h>

// Files reached through symbolic links, as dotfile managers keep a settings file: a save
// writes to the file the link names, so that the link stays and the linked file changes.
namespace qvr
{
// The file the path names once its links are followed (relative links from the folder of
// the link): the path itself when it is no link, the file a dangling link names (which a
// save creates). Fails, in plain words, for links that lead round in a loop.
juce::Result followLinks(const juce::File& path, juce::File& named);

// followLinks, or the path itself when its links lead nowhere.
juce::File fileNamedBy(const juce::File& path);

// Whether a path that is a link may be followed to read, set aside or save the file it names:
// only when its links end at a regular file, or at nothing yet (a save makes that file). A
// link to a device, FIFO, socket or folder is refused, naming both: following it would rename
// or replace what it names, or write into it (run as root, a link to one of /dev would reach
// the machine's own device). A path that is no link passes; links in a loop fail.
juce::Result checkLinkLeadsToAFile(const juce::File& path);
} // namespace qvr
