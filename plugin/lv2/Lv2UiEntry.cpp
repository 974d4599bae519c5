// The UI library of the LV2 bundle: its one exported entry point hands on the framework's UI
// descriptor from the plug-in's library beside it, which the host has loaded already for the
// plug-in the UI belongs to (the UI reaches that very instance through instance-access).
// Links nothing of the framework.
#include <dlfcn.h>

#include <string>

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include "plugin/lv2/Lv2UiHandOver.h"

namespace
{
using UiEntry = const LV2UI_Descriptor* (*)(uint32_t);

UiEntry findFrameworksUiEntry()
{
    // This library's own path gives the bundle's folder.
    Dl_info self{};
    if (::dladdr(reinterpret_cast<const void*>(&findFrameworksUiEntry), &self) == 0 ||
        self.dli_fname == nullptr)
        return nullptr;
    std::string folder(self.dli_fname);
    folder.erase(folder.rfind('/') + 1);
    // Kept loaded for the life of the process: the UI's code is in it.
    void* plugin = ::dlopen((folder + TESSEL_LV2_PLUGIN_LIBRARY).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr)
        return nullptr;
    const auto entry = reinterpret_cast<LV2_Descriptor_Function>(::dlsym(plugin, "lv2_descriptor"));
    const LV2_Descriptor* descriptor = entry != nullptr ? entry(0) : nullptr;
    if (descriptor == nullptr || descriptor->extension_data == nullptr)
        return nullptr;
    return reinterpret_cast<UiEntry>(descriptor->extension_data(TESSEL_LV2_UI_ENTRY_URI));
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    static const UiEntry entry = findFrameworksUiEntry();
    return entry != nullptr ? entry(index) : nullptr;
}
