/*
 * Builds a preferences page from a control mask, loads it from BridgeSettings and writes it back.
 * The constructor loads the controls whether or not the mask shows them, because handleOKButton
 * stores hidden ones too; one left unloaded would overwrite its setting with a blank value. Typed
 * text passes through the two validate functions, which give a usable number for any input.
 * applyMetersPerRow and applyPeakLevel serve both Return and OK, so both routes store the same
 * value.
 */
#include "bridge/app/DisplayTab.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bridge/core/BridgeSettings.h"
#include "foundation/Trace.h"

float validatePeakLevel(const juce::String& text)
{
    const std::string utf8 = text.toStdString();
    const char* begin = utf8.c_str();
    char* end = nullptr;
    // strtof sets errno on a range error but does not clear it on success, so a leftover ERANGE
    // would reject a good number.
    errno = 0;
    const float level = std::strtof(begin, &end);
    // No number leaves end at begin. The finite test is needed as well, since strtof also accepts
    // "inf" and "nan".
    if (end == begin || errno == ERANGE || !std::isfinite(level))
        return 0.0f;
    // "-20 dB" gives -20, "-250" gives -100 and "6" gives 0.
    return juce::jlimit(-100.0f, 0.0f, level);
}

int validateNumberOfMetersPerRow(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // A long can be wider than an int: 3000000000 then parses without ERANGE and is caught only by
    // the INT_MAX test. "12abc" passes as 12.
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX)
    {
        TRACE(kPriority_Medium | kCategory_Basic, "validateNumberOfMetersPerRow - invalid - %s",
              text.c_str());
        return 0;
    }
    return static_cast<int>(value);
}

juce::String peakLevelText(double level)
{
    char text[32];
    // -12.50 is shown as "-12.5". Six significant digits with sign and exponent stay well inside
    // the 32 bytes.
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(static_cast<float>(level)));
    return text;
}

DisplayTab::DisplayTab(BridgeSettings& settings, uint32_t mask) : settings_(settings)
{
    using namespace BridgeSettingKeys;
    addGroup(layoutGroup_, "Layout", {20, 25, 660, 170});
    addGroup(notificationsGroup_, "Notifications", {20, 220, 660, 125});

    const bool rowsShown = (mask & kMaskRowsAndSpacing) != 0;
    const bool perRowShown = (mask & kMaskMetersPerRow) != 0;
    // The left column closes up around hidden rows. With everything shown, rows sit at 55, meters
    // per row at 95 and spacing at 135; without meters per row, spacing moves up to 95.
    const int y1 = rowsShown ? 95 : 55;
    const int y2 = perRowShown ? y1 + 40 : y1;
    // The right column is placed independently: the one-system toggle takes 55 unless the universe
    // view toggle is there.
    const int y3 = (mask & kMaskUniverseView) != 0 ? 95 : 55;

    rowsComboBox_.setName("rowsComboBox_");
    // Each item's id is its row count, so the selected id can be stored as the setting directly.
    // Ids start at 1 because JUCE keeps 0 for "nothing selected".
    for (int rows = 1; rows <= 5; ++rows)
        rowsComboBox_.addItem(juce::String(rows), rows);
    // A stored count outside 1..5 leaves the list without a selection.
    rowsComboBox_.setSelectedId(settings_.getIntValue("RowsToDisplay", 1), juce::dontSendNotification);
    rowsComboBox_.setJustificationType(juce::Justification::centred);

    numberOfMetersPerRowTextEditor_.setName("numberOfMetersPerRowTextEditor_");
    numberOfMetersPerRowTextEditor_.setText(
        juce::String(settings_.getIntValue("MetersPerRowUniverseView", 0)), false);
    numberOfMetersPerRowTextEditor_.onReturnKey = [this] { applyMetersPerRow(); };

    spacingBetweenMetersComboBox_.setName("spacingBetweenMetersComboBox_");
    spacingBetweenMetersComboBox_.addItem("Narrow", 1);
    spacingBetweenMetersComboBox_.addItem("Standard", 2);
    spacingBetweenMetersComboBox_.addItem("Wide", 3);
    spacingBetweenMetersComboBox_.setJustificationType(juce::Justification::centred);
    const int spacing = settings_.getIntValue(sSpacingBetweenMeters, kSpacingBetweenMetersDefault);
    // 4 is a valid spacing choice without an item of its own: it shows no selection.
    spacingBetweenMetersComboBox_.setSelectedId(spacing >= 1 && spacing <= 4 ? spacing : 2,
                                                juce::dontSendNotification);

    universeViewToggle_.setToggleState(settings_.getBoolValue("UseUniversalMeterComponent", false),
                                       juce::dontSendNotification);
    oneSystemPerRowToggle_.setToggleState(settings_.getBoolValue("DevicePerRow", false),
                                          juce::dontSendNotification);
    popOverToggle_.setToggleState(settings_.getBoolValue("DisplayPopOver", false),
                                  juce::dontSendNotification);

    popOverPeakLevelTextEditor_.setName("popOverPeakLevelTextEditor_");
    // Formatted by the same function as in applyPeakLevel, so a stored level looks the same on
    // opening as after Return.
    popOverPeakLevelTextEditor_.setText(
        peakLevelText(settings_.getDoubleValue(sDisplayPopOverPeakLevel, kDisplayPopOverPeakLevelDefault)),
        false);
    popOverPeakLevelTextEditor_.onReturnKey = [this] { applyPeakLevel(); };

    if (rowsShown)
    {
        addRowLabel(rowsLabel_, "Rows In Universe View:", 55);
        placeValueControl(rowsComboBox_, 55);
        addAndMakeVisible(rowsComboBox_);
        addRowLabel(spacingBetweenMetersLabel_, "Spacing Between Meters:", y2);
        placeValueControl(spacingBetweenMetersComboBox_, y2);
        addAndMakeVisible(spacingBetweenMetersComboBox_);
    }
    if (perRowShown)
    {
        addRowLabel(numberOfMetersPerRowLabel_, "Meters Per Row:", y1);
        placeValueControl(numberOfMetersPerRowTextEditor_, y1);
        addAndMakeVisible(numberOfMetersPerRowTextEditor_);
    }
    if ((mask & kMaskUniverseView) != 0)
    {
        universeViewToggle_.setBounds(440, 55, 200, 30);
        addAndMakeVisible(universeViewToggle_);
    }
    if ((mask & kMaskOneSystemPerRow) != 0)
    {
        oneSystemPerRowToggle_.setBounds(440, y3, 200, 30);
        addAndMakeVisible(oneSystemPerRowToggle_);
    }
    if ((mask & kMaskPopOver) != 0)
    {
        addRowLabel(popOverPeakLevelLabel_, "Peak Level For Pop Up:", 250);
        placeValueControl(popOverPeakLevelTextEditor_, 250);
        addAndMakeVisible(popOverPeakLevelTextEditor_);
        popOverToggle_.setBounds(440, 250, 250, 30);
        addAndMakeVisible(popOverToggle_);
    }
}

// Each field then shows what it stored: the value in force, not the text that was corrected.
void DisplayTab::applyMetersPerRow()
{
    const int perRow = validateNumberOfMetersPerRow(numberOfMetersPerRowTextEditor_.getText().toStdString());
    settings_.setValue("MetersPerRowUniverseView", perRow);
    numberOfMetersPerRowTextEditor_.setText(juce::String(perRow), false);
}

void DisplayTab::applyPeakLevel()
{
    // The level is a float widened to double, so -12.3 is stored as about -12.3000002;
    // peakLevelText rounds that back to "-12.3".
    const auto level = static_cast<double>(validatePeakLevel(popOverPeakLevelTextEditor_.getText()));
    settings_.setValue(BridgeSettingKeys::sDisplayPopOverPeakLevel, level);
    popOverPeakLevelTextEditor_.setText(peakLevelText(level), false);
}

// The text fields are applied here as well, because text typed without pressing Return has not
// been stored yet.
void DisplayTab::handleOKButton()
{
    settings_.setValue("DevicePerRow", oneSystemPerRowToggle_.getToggleState());
    settings_.setValue("RowsToDisplay", rowsComboBox_.getSelectedId());
    settings_.setValue("UseUniversalMeterComponent", universeViewToggle_.getToggleState());
    const int spacing = spacingBetweenMetersComboBox_.getSelectedId();
    // Without a selection the id is 0, which is outside the range, so 2 (Standard) is stored.
    settings_.setValue(BridgeSettingKeys::sSpacingBetweenMeters, spacing >= 1 && spacing <= 4 ? spacing : 2);
    applyMetersPerRow();
    settings_.setValue("DisplayPopOver", popOverToggle_.getToggleState());
    applyPeakLevel();
}
