// The plug-in library's one exported entry point. The framework's LV2 client is compiled with
// its entry points renamed (plugin/CMakeLists.txt) and the library exports nothing else
// (Lv2Plugin.map); its plug-in descriptor is handed on with one more piece of extension data,
// the framework's UI entry, for the UI's library (Lv2UiEntry.cpp), and with its instances
// made on the display the host gave (plugin/HostDisplay.h).
#include <cstring>

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include "plugin/HostDisplay.h"
#include "plugin/lv2/Lv2UiHandOver.h"

extern "C" const LV2_Descriptor* juce_lv2_descriptor(uint32_t index);
extern "C" const LV2UI_Descriptor* juce_lv2ui_descriptor(uint32_t index);

namespace
{
const void* extensionData(const char* uri)
{
    if (std::strcmp(uri, TESSEL_LV2_UI_ENTRY_URI) == 0)
        return reinterpret_cast<const void*>(&juce_lv2ui_descriptor);
    return juce_lv2_descriptor(0)->extension_data(uri);
}

// The framework's instance starts its message thread, and that makes the window system.
LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sampleRate, const char* bundlePath,
                       const LV2_Feature* const* features)
{
    const host_display::EntryGuard display;
    return juce_lv2_descriptor(0)->instantiate(descriptor, sampleRate, bundlePath, features);
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    const LV2_Descriptor* framework = juce_lv2_descriptor(index);
    if (framework == nullptr)
        return nullptr;
    static const LV2_Descriptor descriptor = [framework]
    {
        LV2_Descriptor handedOn = *framework;
        handedOn.instantiate = &instantiate;
        handedOn.extension_data = &extensionData;
        return handedOn;
    }();
    return &descriptor;
}
