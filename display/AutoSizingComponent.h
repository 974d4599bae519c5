#pragma once

#include <cmath>

#include <juce_gui_basics/juce_gui_basics.h>

// A label whose font shrinks, a point at a time, until its text fits its width (down to
// a 4-point font). Made for juce::Label, the only type it wraps.
template <typename Wrapped> class AutoSizingComponent : public Wrapped
{
public:
    AutoSizingComponent(const char* name, const juce::String& text) : Wrapped(name, text)
    {
        this->onTextChange = [this] { resetFontSize(); };
    }

    void resized() override
    {
        if (auto* editor = this->getCurrentTextEditor())
            editor->setBounds(this->getLocalBounds());
        resetFontSize();
    }

    void resetFontSize()
    {
        const auto text = this->getText();
        auto font = this->getFont();
        float height = static_cast<float>(this->getHeight() - 2);
        const auto textWidth = [&] { return std::ceil(font.withHeight(height).getStringWidthFloat(text)); };
        while (static_cast<float>(this->getWidth()) < textWidth() && height >= 5.0f)
            height -= 1.0f;
        this->setFont(font.withHeight(height));
    }
};
