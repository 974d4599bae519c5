/*
 * Builds the About window: two centred labels in a modal window that is deleted on dismissal.
 * AboutBoxDialog::open creates and centres the window, then makes it modal. A mouse press on the
 * content and a bare Escape both end in closeButtonPressed, which hides the window and ends the
 * modal state.
 */
#include "bridge/app/AboutBoxDialog.h"

#include "bridge/app/AppVersion.h"
#include "display/QVRColours.h"
#include "display/WorkArea.h"

juce::String buildDateText(const char* compilerDate)
{
    const auto tokens = juce::StringArray::fromTokens(compilerDate, " ", {});
    juce::StringArray fields;
    // A day below 10 is padded with a second space, so "Dec  7 2026" splits into "Dec", "", "7"
    // and "2026"; dropping the empty token leaves the three fields checked below.
    for (const auto& token : tokens)
        if (token.isNotEmpty())
            fields.add(token);
    if (fields.size() != 3)
        return compilerDate;
    return juce::String(fields[1].getIntValue()) + " " + TRANS(fields[0]) + " " + fields[2];
}

AboutWindowComponent::AboutWindowComponent(AboutBoxDialog& dialog) : dialog_(dialog)
{
    title_.setJustificationType(juce::Justification::centred);
    title_.setFont(juce::Font(35.0f, juce::Font::bold));
    addAndMakeVisible(title_);
    version_.setText(juce::String("Tessel Gantry v") + gantry::kVersionString +
                         "\nBuild date: " + buildDateText(__DATE__),
                     juce::dontSendNotification);
    version_.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(version_);
    // Clicks on the labels count as clicks on the window.
    title_.setInterceptsMouseClicks(false, false);
    version_.setInterceptsMouseClicks(false, false);
    setSize(400, 400);
}

AboutWindowComponent::~AboutWindowComponent() = default;

void AboutWindowComponent::mouseDown(const juce::MouseEvent&)
{
    dialog_.closeButtonPressed();
}

void AboutWindowComponent::resized()
{
    title_.setBounds(50, 170, 300, 40);
    version_.setBounds(50, 220, 300, 40);
}

AboutBoxDialog::AboutBoxDialog() : juce::DocumentWindow("About", QVRColours::sDialogBackgroundColor, 0)
{
    setLookAndFeel(&lookAndFeel_);
    setUsingNativeTitleBar(false);
    setAlwaysOnTop(true);
    content_ = new AboutWindowComponent(*this);
    // The look and feel gives labels a half-transparent grey; the product name is the one
    // thing this window is for, so it is drawn opaque in the look and feel's text colour.
    content_->getTitleLabel().setColour(
        juce::Label::textColourId,
        lookAndFeel_.getCurrentColourScheme().getUIColour(juce::LookAndFeel_V4::ColourScheme::defaultText));
    // The window takes its size from the content, already 400 by 400 from its constructor, and
    // deletes the content itself.
    setContentOwned(content_, true);
    setResizable(false, false);
}

AboutBoxDialog::~AboutBoxDialog()
{
    // lookAndFeel_ is a member and dies after this body, so the content goes first and the window
    // then lets go of it.
    clearContentComponent();
    setLookAndFeel(nullptr);
}

AboutBoxDialog* AboutBoxDialog::open()
{
    auto* dialog = new AboutBoxDialog();
    work_area::centre(*dialog, dialog->getWidth(), dialog->getHeight());
    dialog->setVisible(true);
    // The last argument has the window deleted once its modal state ends, so the caller must not
    // delete it or use the pointer after closing.
    dialog->enterModalState(true, nullptr, true);
    return dialog;
}

bool AboutBoxDialog::keyPressed(const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::escapeKey && !key.getModifiers().isAnyModifierKeyDown())
    {
        closeButtonPressed();
        return true;
    }
    return false;
}

void AboutBoxDialog::closeButtonPressed()
{
    setVisible(false);
    exitModalState(0);
}
