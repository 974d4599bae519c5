#pragma once

#include "display/ModalBackground.h"

// Mixed into a window component that hosts pop-ups: the window adds modalBackground as
// a hidden child and keeps it at its full local bounds. Pop-ups find the nearest holder
// among their icon's ancestors.
class ModalBackgroundHolder
{
public:
    ModalBackground modalBackground;
};
