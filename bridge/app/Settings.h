#pragma once

#include <memory>

#include <juce_data_structures/juce_data_structures.h>

#include "bridge/core/BridgeSettings.h"
#include "bridge/core/PropertiesFileSettings.h"
#include "foundation/CheckedPropertiesFile.h"

// The bridge's settings file "Gantry.settings" (XML, keys case-sensitive, saved 3 s after
// the last change and when the object goes) and the recent-document list kept in it. The
// file lives where JUCE keeps an application's properties: ~/Library/Preferences on macOS,
// ~/.Gantry on Linux. Every change sends one change message per batch from the properties
// file, on the message thread.
//
// The file is read and saved only through the checked reader and writer
// (qvr::CheckedPropertiesFile). A file that cannot be used (truncated or too deeply nested
// XML, other bytes, a FIFO) is traced and kept beside it as "Gantry.settings.unreadable";
// the settings then start empty and getReadProblem() says what happened, for the user. A
// failed save keeps the old file and is told to onSaveFailed (not at shut-down). Bridges
// running at once share the file: each save writes only this bridge's changes, and the
// recent documents and remembered systems merge entry by entry. A file that is a link (a
// dotfile manager's) is saved through it.
//
// Message thread; the properties file guards its values with its own lock, so a read from
// another thread (the client manager's connection notice) is safe.
class Settings : public BridgeSettings
{
public:
    static constexpr const char* kApplicationName = "Gantry";

    // The keys only the shell reads, with the defaults every reading site passes.
    static constexpr const char* kDefaultMeterName = "DefaultMeterName";
    static constexpr const char* kDefaultMeterNameDefault = "Meter ";
    static constexpr const char* kMeterColors = "meterColors";
    static constexpr const char* kUseUniversalMeterComponent = "UseUniversalMeterComponent";
    static constexpr const char* kUseSmallHeaderBar = "UseSmallHeaderBar";
    static constexpr const char* kAlwaysOnTop = "AlwaysOnTop";

    // The options of the settings file (its place follows from them).
    static juce::PropertiesFile::Options fileOptions();
    static juce::File defaultFile();
    // The list-valued keys ("recentFiles", "DeviceIDs"), merged item by item with the saves
    // of other bridges sharing the file.
    static qvr::ListValueForms listValueForms();

    // Opens and reads the file at its platform place, or at `file` (tests), then prunes
    // the recent-document list and stores it back.
    Settings();
    explicit Settings(const juce::File& file);
    ~Settings() override;

    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // The recent documents, newest first. The list lives in the setting itself, so that
    // registerRecentFile of the model and this class never hold two versions of it.
    juce::StringArray getRecentFiles() const;
    // Stores the list (cut to kMaxRecentFiles entries), paths joined with "\n".
    void updateRecentFiles(const juce::StringArray& recentFiles);

    juce::String getDefaultMeterName() const;

    qvr::CheckedPropertiesFile& getPropertiesFile() { return *properties_; }
    const juce::File& getFile() const { return properties_->getFile(); }

    // What was wrong with the file when it was read, and where it was kept; empty when fine.
    const juce::String& getReadProblem() const { return properties_->getReadProblem(); }
    // Called on the message thread when a save fails, once until a save succeeds again.
    void setSaveFailureHandler(std::function<void(const juce::Result&)> handler);

    int getIntValue(const juce::String& key, int defaultValue) const override;
    bool getBoolValue(const juce::String& key, bool defaultValue) const override;
    double getDoubleValue(const juce::String& key, double defaultValue) const override;
    juce::String getValue(const juce::String& key, const juce::String& defaultValue) const override;
    std::unique_ptr<juce::XmlElement> getXmlValue(const juce::String& key) const override;
    bool containsKey(const juce::String& key) const override;
    void setValue(const juce::String& key, const juce::var& value) override;
    void setValue(const juce::String& key, const juce::XmlElement* xml) override;
    juce::ChangeBroadcaster& getChangeBroadcaster() override;
    juce::File getLocation() const override { return getFile(); }

private:
    std::unique_ptr<qvr::CheckedPropertiesFile> properties_;
    std::unique_ptr<PropertiesFileSettings> access_;
};
