#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "display/ModalBackgroundHolder.h"
#include "display/ModalIconComponent.h"
#include "display/PopupPanel.h"

// The open/close logic of a pop-up panel: a click on its icon shows the window's modal
// background with the panel on it, next to the icon; hiding the background (a click on
// it, a second click on the icon) closes the panel again. Only one panel per window can
// be open, since the background covers the whole window while one is.
template <typename Panel> class ModalComponent : public Panel, public ModalIconComponent::ModalTarget
{
public:
    ~ModalComponent() override
    {
        // A panel destroyed while open must not leave the background calling into it.
        if (auto* background = dynamic_cast<ModalBackground*>(this->getParentComponent()))
        {
            background->onVisibilityChange = nullptr;
            background->removeChildComponent(this);
            background->setVisible(false);
        }
    }

    void toggleModal(ModalIconComponent* clicked) override
    {
        if (clicked == nullptr)
            return;
        juce::Component* window = clicked->getParentComponent();
        ModalBackgroundHolder* holder = nullptr;
        for (; window != nullptr; window = window->getParentComponent())
            if ((holder = dynamic_cast<ModalBackgroundHolder*>(window)) != nullptr)
                break;
        if (holder == nullptr)
            return;

        ModalBackground& background = holder->modalBackground;
        if (background.isVisible())
        {
            background.setVisible(false);
            return;
        }
        if (!canOpenModal())
            return;

        background.setVisible(true);
        onModalEnter();

        // Centred on the drawing, just below it (or just above it).
        const auto drawing = clicked->getIconBounds();
        const int halfHeight = this->getHeight() / 2;
        int x = clicked->getX() + drawing.getX() + drawing.getWidth() / 2;
        int y = clicked->opensAbove ? drawing.getY() - halfHeight
                                    : drawing.getY() + drawing.getHeight() + halfHeight;
        for (auto* c = clicked->getParentComponent(); c != nullptr && c != window;
             c = c->getParentComponent())
        {
            x += c->getX();
            y += c->getY();
        }
        this->setCentrePosition(x, y);
        this->setVisible(true);
        background.addChildComponent(this);

        background.onVisibilityChange = [this, &background](bool shown)
        {
            if (shown)
                return;
            background.removeChildComponent(this);
            this->setVisible(false);
            onModalLeave();
            background.onVisibilityChange = nullptr;
        };
    }

    virtual void onModalEnter() = 0;
    virtual void onModalLeave() = 0;
    // False keeps a click on the icon from opening anything.
    virtual bool canOpenModal() const { return true; }
};
