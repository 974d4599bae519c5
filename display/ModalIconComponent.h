#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

// A clickable icon that opens and closes a pop-up panel next to itself. A press on the
// drawing asks the target to toggle; a press elsewhere on the icon calls the optional
// outside-click hook. Message thread only.
class ModalIconComponent : public juce::Component
{
public:
    class ModalTarget
    {
    public:
        virtual ~ModalTarget() = default;
        virtual void toggleModal(ModalIconComponent* icon) = 0;
    };

    enum IconAlignment
    {
        centred = 0,
        leftAligned = 1,
        rightAligned = 2,
    };

    // The image data (SVG or any format juce::Drawable reads) is copied. Every icon is
    // kept centred, whatever alignment is asked for.
    ModalIconComponent(const void* imageData, size_t imageDataSize, ModalTarget* target,
                       IconAlignment alignment = centred);
    ~ModalIconComponent() override;

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // The drawing's bounds within the icon; empty when the image data could not be read.
    juce::Rectangle<int> getIconBounds() const;

    // Called for a press on the icon outside its drawing.
    std::function<void(const juce::MouseEvent&)> onOutsideIconClick;
    ModalTarget* target;
    bool opensAbove = false;
    std::unique_ptr<juce::Drawable> icon;
    IconAlignment alignment = centred;
};
