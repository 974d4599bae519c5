#pragma once

// The LV2 plug-in and its UI live in two libraries of the bundle, each exporting only its
// own entry point (lv2_descriptor, lv2ui_descriptor), as the LV2 standard asks: hosts
// that load one kind must not find the other in it. The framework builds both into the
// plug-in's library; the UI's library is a small door to it that finds the framework's UI
// entry through the plug-in's own extension data under this private URI.
#define TESSEL_LV2_UI_ENTRY_URI "http://corvane-audio.invalid/ns/lv2-ui-entry"
