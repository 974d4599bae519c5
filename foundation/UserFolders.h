#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The user's folders, found the one way every program and the plug-in use: HOME when it names
// a folder (an absolute path), else the account's own home from the user database. A HOME set
// but empty (as some service managers start programs) is no home: JUCE would then put every
// "~/..." file into the file system's root. Nothing when no home can be found at all; callers
// then keep no file.
namespace qvr
{
juce::File userHomeFolder();

// "Documents" in the home (on Linux the folder the desktop's user-dirs.dirs names, when it
// exists, as JUCE finds it): start-up options, trace files, documents, audio-device set-ups.
juce::File userDocumentsFolder();

// Where a user's application data goes: "~/.config" on Linux, "~/Library" on macOS.
juce::File userApplicationDataFolder();

// The settings file the options name, where JUCE's PropertiesFile::Options::getDefaultFile
// puts it ("~/.<name>/<name>.<suffix>" on Linux, "~/Library/<sub-folder>/..." on macOS; a
// folder name "~/..." is taken from the home), with the home above.
juce::File propertiesFileFor(const juce::PropertiesFile::Options& options);

// For a program's main, before anything reads a path: a HOME that names no folder is set to
// the account's home, so that the libraries' own paths (JUCE's among them) follow it too. A
// plug-in leaves its host's environment alone and uses the functions above.
void settleHomeEnvironment();
} // namespace qvr
