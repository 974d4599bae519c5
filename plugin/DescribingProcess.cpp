#include "plugin/DescribingProcess.h"

namespace describing_process
{
bool isDescribingProgram(const juce::File& program)
{
    const auto name = program.getFileNameWithoutExtension();
    return name == "juce_lv2_helper" || name == "juce_vst3_helper";
}

bool isDescribingProcess()
{
    // The host's program (the process's main executable), not the plug-in's own module.
    static const bool describing =
        isDescribingProgram(juce::File::getSpecialLocation(juce::File::hostApplicationPath));
    return describing;
}
} // namespace describing_process
