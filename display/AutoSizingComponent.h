#pragma once

#include <algorithm>
#include <cmath>

#include <juce_gui_basics/juce_gui_basics.h>

// A label whose font shrinks, a point at a time, until its text fits its width, but never
// below a readable height: a text that does not fit even then is shown shortened, cut at
// its end with an ellipsis. Font and shortened text are worked out from the text and the
// size alone, whenever either changes, so a name reads the same after a rename as after a
// fresh layout; a shortened text is named whole by the label's tooltip. Made for juce::Label,
// the only type it wraps.
template <typename Wrapped> class AutoSizingComponent : public Wrapped
{
public:
    // The smallest font height the label draws with (the height of the meters' read-outs);
    // a label too low for it takes its own height less 2.
    static constexpr float kSmallestFontHeight = 14.0f;

    AutoSizingComponent(const char* name, const juce::String& text) : Wrapped(name, text)
    {
        // The text may use the whole width it is fitted to.
        this->setBorderSize({1, 0, 1, 0});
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
        const float fullHeight = static_cast<float>(this->getHeight() - 2);
        const float smallest = std::min(fullHeight, kSmallestFontHeight);
        float height = fullHeight;
        const auto textWidth = [&] { return std::ceil(font.withHeight(height).getStringWidthFloat(text)); };
        while (static_cast<float>(this->getWidth()) < textWidth() && height - 1.0f >= smallest)
            height -= 1.0f;
        font = font.withHeight(std::max(height, 1.0f));
        this->setFont(font);
        shownText_ = shortened(text, font, static_cast<float>(this->getWidth()));
        // A text cut short is named whole by its tooltip; one shown whole needs none.
        const bool cut = shownText_ != text;
        if (cut)
            this->setTooltip(text);
        else if (tooltipNamesCutText_)
            this->setTooltip({});
        tooltipNamesCutText_ = cut;
        this->repaint();
    }

    // The text as drawn: whole, or shortened to fit the width at the label's font.
    const juce::String& getShownText() const { return shownText_; }

    // The label's background, then the shown text in its font and colour, in one line.
    void paint(juce::Graphics& g) override
    {
        g.fillAll(this->findColour(juce::Label::backgroundColourId));
        if (this->isBeingEdited())
            return;
        const float alpha = this->isEnabled() ? 1.0f : 0.5f;
        g.setColour(this->findColour(juce::Label::textColourId).withMultipliedAlpha(alpha));
        g.setFont(this->getFont());
        g.drawText(shownText_, this->getBorderSize().subtractedFrom(this->getLocalBounds()),
                   this->getJustificationType(), false);
    }

    // The text cut at its end, with an ellipsis, until it fits `width` at `font`; the whole
    // text when it fits; the ellipsis alone when nothing else does.
    static juce::String shortened(const juce::String& text, const juce::Font& font, float width)
    {
        const auto fits = [&](const juce::String& t)
        { return std::ceil(font.getStringWidthFloat(t)) <= width; };
        if (fits(text))
            return text;
        const juce::String ellipsis = juce::String::charToString(0x2026);
        for (int length = text.length() - 1; length > 0; --length)
        {
            const auto candidate = text.substring(0, length).trimEnd() + ellipsis;
            if (fits(candidate))
                return candidate;
        }
        return ellipsis;
    }

protected:
    // Every change of the text, set by the program (a rename) or typed by the user, is fitted.
    void textWasChanged() override { resetFontSize(); }

private:
    juce::String shownText_;
    bool tooltipNamesCutText_ = false;
};
