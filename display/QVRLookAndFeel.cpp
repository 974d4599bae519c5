/*
 * Draws buttons, the corner resizer, document window title bars and table headers in the program's
 * dark style. The constructor registers default colours by id, and most drawing code asks the
 * component for its colour with findColour, so a colour set on a single component takes
 * precedence. The drawing methods are independent of each other and work from the sizes and flags
 * passed in or read from the component.
 */
#include "display/QVRLookAndFeel.h"

#include <algorithm>
#include <cmath>

#include "display/QVRColours.h"

namespace
{
constexpr float kButtonCornerSize = 2.0f;
} // namespace

// Editors and combo boxes get the same colour for outline and background, so their border does not
// stand out. The combo box outline colour is also what drawButtonBackground uses around buttons,
// so changing it here changes both.
QVRLookAndFeel::QVRLookAndFeel()
{
    setColour(juce::TextButton::buttonOnColourId, QVRColours::sTextButtonOnDefaultColor);
    setColour(juce::TextButton::buttonColourId, QVRColours::sTextButtonDefaultColor);
    setColour(juce::TextEditor::backgroundColourId, QVRColours::sTextEditorBackgrounColor);
    setColour(juce::TextEditor::outlineColourId, QVRColours::sTextEditorBackgrounColor);
    setColour(juce::ComboBox::backgroundColourId, QVRColours::sTextEditorBackgrounColor);
    setColour(juce::ComboBox::outlineColourId, QVRColours::sTextEditorBackgrounColor);
    setColour(juce::PopupMenu::backgroundColourId, QVRColours::sTextEditorBackgrounColor);
    setColour(juce::Label::textColourId, QVRColours::sTextLabelColorColor);
    setColour(juce::DocumentWindow::textColourId, QVRColours::sTextLabelColorColor);
}

QVRLookAndFeel::~QVRLookAndFeel() = default;

void QVRLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                          const juce::Colour& backgroundColour,
                                          bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Half a pixel off each side keeps the 1 px outline, which is centred on its path, inside the
    // button.
    const auto bounds = button.getLocalBounds().toFloat().reduced(0.5f, 0.5f);
    // Keyboard focus shows as stronger saturation, and a disabled button gets half the alpha.
    auto baseColour = backgroundColour.withMultipliedSaturation(button.hasKeyboardFocus(true) ? 1.3f : 0.9f)
                          .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f);
    // A button can be down and highlighted at once, so down is tested first and its stronger
    // contrast wins.
    if (shouldDrawButtonAsDown)
        baseColour = baseColour.contrasting(0.2f);
    else if (shouldDrawButtonAsHighlighted)
        baseColour = baseColour.contrasting(0.05f);

    const auto outline = button.findColour(juce::ComboBox::outlineColourId);
    const bool left = button.isConnectedOnLeft();
    const bool right = button.isConnectedOnRight();
    const bool top = button.isConnectedOnTop();
    const bool bottom = button.isConnectedOnBottom();
    g.setColour(baseColour);
    if (left || right || top || bottom)
    {
        // A corner stays square where the button joins a neighbour on either side of it.
        juce::Path path;
        // The four flags are top left, top right, bottom left and bottom right. A button joined
        // only on its left has both left corners square and both right corners round.
        path.addRoundedRectangle(bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(),
                                 kButtonCornerSize, kButtonCornerSize, !(left || top), !(right || top),
                                 !(left || bottom), !(right || bottom));
        g.fillPath(path);
        g.setColour(outline);
        g.strokePath(path, juce::PathStrokeType(1.0f));
    }
    else
    {
        g.fillRoundedRectangle(bounds, kButtonCornerSize);
        g.setColour(outline);
        g.drawRoundedRectangle(bounds, kButtonCornerSize, 1.0f);
    }
}

void QVRLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto font = getTextButtonFont(button, button.getHeight());
    g.setFont(font);
    const auto colourId =
        button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId;
    g.setColour(button.findColour(colourId).withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));

    const int w = button.getWidth();
    const int h = button.getHeight();
    // At most 4 px stay free above and below the text, less on low buttons: height 10 gives 3.
    const int yIndent = std::min(4, juce::roundToInt(static_cast<float>(h) * 0.3f));
    const int cornerSize = std::min(h, w) / 2;
    const int fontHeight = juce::roundToInt(font.getHeight() * 0.6f);
    // A joined side needs less room. For a button of 80 by 24, cornerSize is 12, so a free side
    // gets 2 + 12 / 2 = 8 px and a joined one 2 + 12 / 4 = 5, unless fontHeight is smaller.
    const int leftIndent = std::min(fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = std::min(fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = w - leftIndent - rightIndent;
    // On a very narrow button the indents can use up the whole width, and then no text is drawn.
    if (textWidth > 0)
        g.drawFittedText(button.getButtonText(), leftIndent, yIndent, textWidth, h - yIndent * 2,
                         juce::Justification::centred, 2);
}

void QVRLookAndFeel::drawCornerResizer(juce::Graphics& g, int w, int h, bool, bool)
{
    const float width = static_cast<float>(w);
    const float height = static_cast<float>(h);
    // A drawable, when set, replaces the lines below altogether.
    if (cornerResizerDrawable != nullptr)
    {
        cornerResizerDrawable->drawWithin(g, {0.0f, 0.0f, width, height}, juce::RectanglePlacement::centred,
                                          1.0f);
        return;
    }
    const float thickness = std::min(width, height) * 0.075f;
    // Runs four times, with i about 0, 0.3, 0.6 and 0.9. Each pass draws a diagonal from the
    // bottom edge to the right edge, shorter toward the corner, and a dark one beside it, offset
    // by the thickness. The extra pixel carries the ends past the edges.
    for (float i = 0.0f; i < 1.0f; i += 0.3f)
    {
        g.setColour(juce::Colours::lightgrey);
        g.drawLine(width * i, height + 1.0f, width + 1.0f, height * i, thickness);
        g.setColour(juce::Colours::darkgrey);
        g.drawLine(width * i + thickness, height + 1.0f, width + 1.0f, height * i + thickness, thickness);
    }
}

void QVRLookAndFeel::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                                bool drawTitleTextOnLeft)
{
    if (w * h == 0)
        return;
    g.fillAll(QVRColours::sHeaderBarColor);

    const juce::Font font(static_cast<float>(h) * 0.5f, juce::Font::plain);
    g.setFont(font);
    // Rounded up so that a fraction of a pixel does not cut the title short.
    int textW = static_cast<int>(std::ceil(font.getStringWidthFloat(window.getName())));
    int iconW = 0;
    int iconH = 0;
    if (icon != nullptr && icon->getHeight() > 0)
    {
        iconH = static_cast<int>(font.getHeight());
        // The icon is scaled to the font height, with 4 px added as a gap: a 32 by 32 icon at font
        // height 15 takes 32 * 15 / 32 + 4 = 19 px.
        iconW = icon->getWidth() * iconH / icon->getHeight() + 4;
    }
    // From here textW covers icon and title together, so that they are placed as one block.
    textW = std::min(titleSpaceW, textW + iconW);
    // Centring uses the whole bar, so the block may run past the title space and is then moved
    // left. With w 400, titleSpaceX 10, titleSpaceW 200 and textW 150, x starts at 125, would end
    // at 275 beyond 210, and becomes 60.
    int textX = drawTitleTextOnLeft ? titleSpaceX : std::max(titleSpaceX, (w - textW) / 2);
    if (textX + textW > titleSpaceX + titleSpaceW)
        textX = titleSpaceX + titleSpaceW - textW;

    if (icon != nullptr && icon->getHeight() > 0)
    {
        g.setOpacity(window.isActiveWindow() ? 1.0f : 0.6f);
        g.drawImageWithin(*icon, textX, (h - iconH) / 2, iconW, iconH, juce::RectanglePlacement::centred,
                          false);
        // The title gets what the icon leaves of the block.
        textX += iconW;
        textW -= iconW;
    }

    // Setting a colour also replaces the opacity chosen for the icon, so the title does not fade
    // with it. The constructor specifies this colour, which makes the first branch the usual one.
    if (window.isColourSpecified(juce::DocumentWindow::textColourId) ||
        isColourSpecified(juce::DocumentWindow::textColourId))
        g.setColour(window.findColour(juce::DocumentWindow::textColourId));
    else
        g.setColour(getCurrentColourScheme().getUIColour(ColourScheme::defaultText));
    // The text box starts 2 px down and is as tall as the bar.
    g.drawText(window.getName(), textX, 2, textW, h, juce::Justification::centredLeft, true);
}

void QVRLookAndFeel::drawTableHeaderBackground(juce::Graphics& g, juce::TableHeaderComponent& header)
{
    auto area = header.getLocalBounds();
    const auto outline = header.findColour(juce::TableHeaderComponent::outlineColourId);
    g.setColour(outline);
    // removeFromBottom also shortens area, so the background fill that follows leaves this line
    // visible.
    g.fillRect(area.removeFromBottom(1));
    g.setColour(header.findColour(juce::TableHeaderComponent::backgroundColourId));
    g.fillRect(area);

    g.setColour(outline);
    // Counts visible columns only, and draws a separator in the last pixel of each after the
    // background, which would otherwise cover it.
    for (int i = 0; i < header.getNumColumns(true); ++i)
        g.fillRect(header.getColumnPosition(i).withHeight(header.getHeight()).removeFromRight(1));
}

void QVRLookAndFeel::drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent& header,
                                           const juce::String& columnName, int, int width, int height, bool,
                                           bool, int columnFlags)
{
    auto area = juce::Rectangle<int>(4, 0, std::max(width - 8, 0), height);

    const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const bool backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;
    if (forwards || backwards)
    {
        // The arrow's strip is cut from the area, so the name is centred in what remains. At width
        // 100 and height 24 the area is 92 wide, the arrow takes 12 and the name keeps 80.
        const int arrowWidth = std::min(area.getWidth(), height / 2);
        const auto strip = area.removeFromRight(arrowWidth);
        const juce::Rectangle<float> arrowBox(static_cast<float>(strip.getX() + 2), 2.0f,
                                              static_cast<float>(std::max(arrowWidth - 4, 0)),
                                              static_cast<float>(std::max(height - 4, 0)));
        juce::Path arrow;
        // y grows downward, so -0.8 puts the tip at the top for a forward sort. The numbers only
        // set the shape, as the transform scales it into arrowBox with its proportions kept.
        arrow.addTriangle(0.0f, 0.0f, 0.5f, forwards ? -0.8f : 0.8f, 1.0f, 0.0f);
        g.setColour(juce::Colour(0x99000000u));
        g.fillPath(arrow, arrow.getTransformToScaleToFit(arrowBox, true));
    }

    g.setColour(header.findColour(juce::TableHeaderComponent::textColourId));
    g.setFont(juce::Font(static_cast<float>(height) * 0.5f, juce::Font::bold));
    g.drawFittedText(columnName, area.getX(), 0, area.getWidth(), std::max(height, 0),
                     juce::Justification::centred, 1);
}
