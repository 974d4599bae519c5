#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "display/QVRLookAndFeel.h"

class AboutBoxDialog;

// The About window's content: the product name, its version and build date. Any click
// closes the window.
class AboutWindowComponent : public juce::Component
{
public:
    explicit AboutWindowComponent(AboutBoxDialog& dialog);
    ~AboutWindowComponent() override;

    void mouseDown(const juce::MouseEvent& event) override;
    void resized() override;

    juce::Label& getTitleLabel() { return title_; }
    juce::Label& getVersionLabel() { return version_; }

private:
    AboutBoxDialog& dialog_;
    juce::Label title_{"title", "Tessel Gantry"};
    juce::Label version_{"version"};
};

// "About": modal, always on top, deleted when closed.
class AboutBoxDialog : public juce::DocumentWindow
{
public:
    AboutBoxDialog();
    ~AboutBoxDialog() override;

    static AboutBoxDialog* open();

    bool keyPressed(const juce::KeyPress& key) override;
    void closeButtonPressed() override;

    AboutWindowComponent& getContent() { return *content_; }

private:
    QVRLookAndFeel lookAndFeel_;
    AboutWindowComponent* content_ = nullptr; // owned by the window as its content
};

// A compiler date ("Dec  7 2026") as the About window shows it ("7 Dec 2026"), the month
// passed through the translation lookup.
juce::String buildDateText(const char* compilerDate);
