#include "bridge/views/QVRLevelMeter.h"

QVRLevelMeter::QVRLevelMeter(juce::ValueTree& configurationTree, const PluginID& pluginID,
                             juce::ValueTree& pluginNode, MeterDisplayScaler& scaler,
                             LevelMeterSource* source)
    : LevelMeter(pluginID, scaler, source, pluginNode), configurationTree_(configurationTree)
{
    configurationTree_.addListener(this);
}

QVRLevelMeter::~QVRLevelMeter()
{
    configurationTree_.removeListener(this);
}

void QVRLevelMeter::mouseDoubleClick(const juce::MouseEvent&)
{
    // On a bar or beside it alike.
    sendChangeMessage();
}
