#pragma once

#include <juce_core/juce_core.h>

class BridgeSettings;

// Records a local file as the newest recent document: it moves to the front of the
// settings' "recentFiles" list (no duplicate, at most kMaxRecentFiles entries). Platforms
// with a recent-documents list of their own are told too; on Linux there is none. A URL
// that is not a local file is traced and changes nothing. Message thread.
void registerRecentFile(const juce::URL& url, BridgeSettings& settings);
