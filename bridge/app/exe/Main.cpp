// The bridge application's entry point: JUCE's standard main with the application factory.
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/app/GantryApplication.h"

START_JUCE_APPLICATION(GantryApplication)
