#pragma once

#include <juce_core/juce_core.h>

// What the plug-in can tell of the host process it was loaded into: the program the host
// runs and the session or project the host was started with. Hosts do not hand a plug-in
// their session, so it is read from the command line: the arguments that name an existing
// file or folder (a DAW's session folder or project file), each as a full path.
namespace host_process
{
// The full path of the host's executable; empty when it cannot be told.
juce::String program();

// The session of this process: the arguments of its command line that name an existing file
// or folder, each as a full path, at most kMaxSessionItems of them; an Ardour snapshot file
// (".ardour") names the session folder it is in. Empty when there are none or the command
// line cannot be read.
juce::StringArray session();

// The arguments after the program name (the platform's part); empty when they cannot be read.
juce::StringArray arguments();

// The session that these arguments name; relative paths are taken from workingFolder.
juce::StringArray sessionOf(const juce::StringArray& arguments, const juce::File& workingFolder);

// The folder the host was started in, where its relative arguments are taken from.
juce::File startingFolder();

// More than any host's session names; further arguments are left out, so that the record of
// a holder stays small.
inline constexpr int kMaxSessionItems = 8;
} // namespace host_process
