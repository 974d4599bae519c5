/*
 * Lays out a grid of clickable gradient previews, one per entry of
 * QVRColours::gradientDefinitions_, and reports the one picked. A press on a box finds its
 * selector through the parent chain, has select() update the flags, then calls onGradientSelected.
 * A double click is handed to the enclosing ModalBackground as a press.
 */
#include "display/GradientSelector.h"

#include <cmath>

#include "display/ModalBackground.h"
#include "display/QVRColours.h"

namespace
{
juce::String nameOfGradient(int id)
{
    // Matches the id stored in the definition, not its position; an unknown id gives an empty
    // tooltip.
    for (const auto& definition : QVRColours::gradientDefinitions_)
        if (static_cast<int>(std::get<0>(definition)) == id)
            return std::get<3>(definition);
    return {};
}
} // namespace

GradientSelector::GradientBox::GradientBox(int index) : gradientIndex(index)
{
    setOpaque(true);
}

GradientSelector::GradientBox::~GradientBox() = default;

void GradientSelector::GradientBox::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    g.fillAll(QVRColours::sPopupPanelBackground);
    if (selected)
    {
        g.setColour(juce::Colours::black);
        g.fillRect(2, 2, w - 4, h - 4);
        g.setColour(juce::Colours::white);
        g.drawRoundedRectangle(getLocalBounds().toFloat(), 2.0f, 2.0f);
    }
    // 0 dB at the top, -100 dB at the bottom.
    g.setGradientFill(QVRColours::getGradient(
        static_cast<unsigned int>(gradientIndex), -100.0f, 0.0f, 3.0f, static_cast<float>(h - 3),
        [](float db) { return std::fabs(db) / 100.0f; }, nullptr));
    // The 3 px margin keeps the selection frame visible: a 30 px box leaves a 24 by 24 preview.
    g.fillRect(3, 3, w - 6, h - 6);
}

void GradientSelector::GradientBox::mouseDown(const juce::MouseEvent&)
{
    auto* selector = findParentComponentOfClass<GradientSelector>();
    if (selector == nullptr)
        return;
    selector->select(gradientIndex);
    if (selector->onGradientSelected)
        selector->onGradientSelected(static_cast<unsigned int>(gradientIndex));
}

void GradientSelector::GradientBox::mouseDoubleClick(const juce::MouseEvent& e)
{
    // The first click has already selected; the press on the background closes the
    // pop-up, which destroys this box: nothing may touch it afterwards.
    if (auto* background = findParentComponentOfClass<ModalBackground>())
        background->mouseDown(e.getEventRelativeTo(background));
}

GradientSelector::GradientSelector()
{
    const auto count = QVRColours::gradientDefinitions_.size();
    for (size_t i = 0; i < count; ++i)
    {
        const int index = static_cast<int>(i);
        auto box = std::make_unique<GradientBox>(index);
        box->setTooltip(nameOfGradient(index));
        // Index 9 falls in column 1 of row 1, so x = 10 + 34 = 44 and y = 20 + 34 = 54.
        box->setBounds(10 + kPitch * (index % kBoxesPerRow), 20 + kPitch * (index / kBoxesPerRow), kBoxSize,
                       kBoxSize);
        addAndMakeVisible(*box);
        boxes.push_back(std::move(box));
    }
    // Rounded up, so a partly filled row gets its height: 9 definitions give (9 + 7) / 8 = 2 rows.
    const int rows = static_cast<int>((count + kBoxesPerRow - 1) / kBoxesPerRow);
    setSize(292, 30 + kPitch * rows);
}

GradientSelector::~GradientSelector() = default;

void GradientSelector::select(int gradientIndex)
{
    // An index that matches no box leaves nothing selected.
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        boxes[i]->selected = static_cast<int>(i) == gradientIndex;
        boxes[i]->repaint();
    }
}
