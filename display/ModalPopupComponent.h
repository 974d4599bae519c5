#pragma once

#include <functional>
#include <memory>

#include "display/ModalComponent.h"

// A pop-up whose content is built each time it opens and destroyed when it closes. The
// owner sets createContent (and optionally onEnter and onLeave) and the panel's size.
// Without createContent the pop-up does not open.
template <typename T> class ModalPopupComponent : public ModalComponent<PopupPanel>
{
public:
    void onModalEnter() override
    {
        if (!createContent)
            return;
        auto next = createContent();
        content = std::move(next);
        if (content != nullptr)
            addAndMakeVisible(*content);
        if (onEnter)
            onEnter();
    }

    void onModalLeave() override
    {
        if (onLeave)
            onLeave();
        content.reset();
    }

    bool canOpenModal() const override { return static_cast<bool>(createContent); }

    std::unique_ptr<T> content;
    std::function<std::unique_ptr<T>()> createContent;
    std::function<void()> onEnter;
    std::function<void()> onLeave;
};
