#include "bridge/views/QVRLevelMeter.h"

#include "foundation/Ids.h"

QVRLevelMeter::QVRLevelMeter(juce::ValueTree& configurationTree, const PluginID& pluginID,
                             juce::ValueTree& pluginNode, MeterDisplayScaler& scaler,
                             LevelMeterSource* source)
    : LevelMeter(pluginID, scaler, source, pluginNode), configurationTree_(configurationTree)
{
    if (pluginNode.hasType(Ids::pluginGroup) || !pluginNode.getParent().isValid())
        configurationTree_.addListener(this);
}

QVRLevelMeter::~QVRLevelMeter()
{
    configurationTree_.removeListener(this);
}

void QVRLevelMeter::valueTreeParentChanged(juce::ValueTree& tree)
{
    // Told to the node that left and to each node under it.
    if (tree == pluginNode && !pluginNode.getParent().isValid() && getSource() != nullptr)
        forgetSource();
}

void QVRLevelMeter::mouseDoubleClick(const juce::MouseEvent&)
{
    // On a bar or beside it alike.
    sendChangeMessage();
}
