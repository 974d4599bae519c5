/*
 * Drives pop-ups from icon press to closing, and checks the drawing and fitting of the widgets
 * around them. A press on an icon's drawing makes the pop-up build its content and puts it on the
 * background layer of the window that contains the icon; a second press, a press on the background
 * or the pop-up's destruction undoes this. Mouse handlers are called directly with made-up events,
 * and colours are read from rendered images. The closing tests cover the panel's shape, the
 * gradient grid and the label that shrinks or shortens its text.
 */
#include <memory>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "display/GradientSelector.h"
#include "display/MeterLabel.h"
#include "display/ModalBackgroundHolder.h"
#include "display/ModalIconComponent.h"
#include "display/ModalPopupComponent.h"
#include "display/QVRColours.h"
#include "display/tests/WidgetTestSupport.h"

// Pop-ups on a component tree that is never shown: opening, placing and closing work on
// the tree alone.

namespace
{
// The rectangle fills the whole 24 x 24 view box, so the drawing has no transparent margin and its
// edges are easy to state in the tests.
const char kSquareIcon[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<rect x="0" y="0" width="24" height="24" fill="white"/></svg>)";

// The position is relative to the component and also serves as the mouse-down position, so the
// event looks like a press without a drag. Pass 2 as clicks for a double click.
juce::MouseEvent mouseAt(juce::Component& component, juce::Point<float> position, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys(),
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component,
                            &component, now, position, now, clicks, false);
}

class Window : public juce::Component, public ModalBackgroundHolder
{
public:
    Window()
    {
        // addChildComponent() leaves the background hidden; opening a pop-up is what shows it.
        addChildComponent(modalBackground);
        // Runs resized(), which stretches the background over the full 800 x 600.
        setSize(800, 600);
    }
    void resized() override { modalBackground.setBounds(getLocalBounds()); }
};

struct Popup : ModalPopupComponent<juce::Label>
{
    Popup()
    {
        // The fixed height matters to the placement tests, which count on half of it, 100, between
        // the drawing's edge and the panel's centre.
        setSize(100, 200);
        // Called for each opening, so a reopened pop-up has new content.
        createContent = [] { return std::make_unique<juce::Label>("content", "hello"); };
    }
};

class ModalWidgetsTest : public ::testing::Test
{
protected:
    ModalWidgetsTest()
    {
        window.addAndMakeVisible(strip);
        // The offset from the window's corner makes a placement that forgets to convert from strip
        // to window coordinates fail.
        strip.setBounds(50, 40, 400, 100);
        strip.addAndMakeVisible(icon);
        icon.setBounds(100, 7, 30, 30); // its own y is not part of the placement
    }

    // (15, 15) is the middle of the 30 x 30 icon and well inside its drawing.
    void clickIcon(ModalIconComponent& target) { target.mouseDown(mouseAt(target, {15.0f, 15.0f})); }
    // Open means being a child of the background; visibility is a separate matter that the tests
    // check on its own.
    bool isOpen(const Popup& p) const { return p.getParentComponent() == &window.modalBackground; }

    // The order of the members counts: they are destroyed from the last to the first, so the icon
    // goes before the pop-up it points to, and the pop-up before the window.
    Window window;
    juce::Component strip;
    Popup popup;
    // The size leaves out the terminating zero of the string literal.
    ModalIconComponent icon{kSquareIcon, sizeof(kSquareIcon) - 1, &popup};
};
} // namespace

TEST_F(ModalWidgetsTest, iconIsCentredAndHalfTransparentUntilHovered)
{
    // The 24 pixel drawing in a 30 pixel icon leaves (30 - 24) / 2 = 3 on each side.
    EXPECT_EQ(icon.getIconBounds(), juce::Rectangle<int>(3, 3, 24, 24));
    // JUCE keeps a component's alpha in 8 bits, so 0.5 does not come back exactly.
    EXPECT_NEAR(icon.getAlpha(), 0.5f, 0.01f);
    icon.mouseEnter(mouseAt(icon, {15.0f, 15.0f}));
    EXPECT_FLOAT_EQ(icon.getAlpha(), 1.0f);
    icon.mouseExit(mouseAt(icon, {15.0f, 15.0f}));
    EXPECT_NEAR(icon.getAlpha(), 0.5f, 0.01f);
}

TEST_F(ModalWidgetsTest, openingPlacesThePanelUnderTheDrawing)
{
    int entered = 0;
    popup.onEnter = [&] { ++entered; };
    clickIcon(icon);

    ASSERT_TRUE(isOpen(popup));
    EXPECT_TRUE(window.modalBackground.isVisible());
    EXPECT_TRUE(popup.isVisible());
    EXPECT_EQ(entered, 1);
    // ASSERT ends the test here instead of letting the next line go through a null pointer.
    ASSERT_NE(popup.content, nullptr);
    EXPECT_EQ(popup.content->getParentComponent(), &popup);
    // Centre: icon x 100 + drawing 3 + 12, drawing bottom 27 + half height 100, plus the
    // strip's offset (50, 40).
    EXPECT_EQ(popup.getBounds().getCentre(), juce::Point<int>(165, 167));
}

TEST_F(ModalWidgetsTest, openingAboveTheIcon)
{
    icon.opensAbove = true;
    popup.pointerAtBottom = true;
    clickIcon(icon);
    // Drawing top 3, less half the panel's height, plus the strip's 40 gives -57: the panel is not
    // pushed back into the window.
    EXPECT_EQ(popup.getBounds().getCentre(), juce::Point<int>(165, 3 - 100 + 40));
}

TEST_F(ModalWidgetsTest, clickOnTheBackgroundClosesWithLeaveBeforeTheContentGoes)
{
    bool contentAliveInLeave = false;
    // The leave hook may still read the content, for example to save what was chosen; it is freed
    // only afterwards.
    popup.onLeave = [&] { contentAliveInLeave = popup.content != nullptr; };
    clickIcon(icon);
    window.modalBackground.mouseDown(mouseAt(window.modalBackground, {5.0f, 5.0f}));

    EXPECT_TRUE(contentAliveInLeave);
    EXPECT_EQ(popup.content, nullptr);
    EXPECT_FALSE(isOpen(popup));
    EXPECT_FALSE(popup.isVisible());
    EXPECT_FALSE(window.modalBackground.isVisible());
    // Closing also clears the background's hook, so later changes of its visibility do not reach a
    // pop-up that is no longer open.
    EXPECT_FALSE(static_cast<bool>(window.modalBackground.onVisibilityChange));

    // It opens again, with new content.
    clickIcon(icon);
    EXPECT_TRUE(isOpen(popup));
    EXPECT_NE(popup.content, nullptr);
}

TEST_F(ModalWidgetsTest, secondClickClosesAndOnlyOnePanelPerWindowOpens)
{
    clickIcon(icon);
    clickIcon(icon);
    EXPECT_FALSE(isOpen(popup));

    Popup other;
    ModalIconComponent otherIcon{kSquareIcon, sizeof(kSquareIcon) - 1, &other};
    strip.addAndMakeVisible(otherIcon);
    otherIcon.setBounds(200, 0, 30, 30);
    // The pop-up was closed by the second press above, so this press opens it again.
    clickIcon(icon);
    clickIcon(otherIcon); // closes the open panel, opens nothing
    EXPECT_FALSE(isOpen(popup));
    EXPECT_FALSE(isOpen(other));
    EXPECT_FALSE(window.modalBackground.isVisible());
}

TEST_F(ModalWidgetsTest, nothingOpensWithoutContentFactoryOrHolder)
{
    popup.createContent = nullptr;
    clickIcon(icon);
    EXPECT_FALSE(window.modalBackground.isVisible());
    EXPECT_FALSE(isOpen(popup));

    // The factory is restored so that the missing holder is the only thing left to prevent
    // opening.
    popup.createContent = [] { return std::make_unique<juce::Label>(); };
    juce::Component loose;
    // Moves the icon out of the strip; none of its parents is a ModalBackgroundHolder any more.
    loose.addAndMakeVisible(icon);
    clickIcon(icon);
    EXPECT_EQ(popup.getParentComponent(), nullptr);
}

TEST_F(ModalWidgetsTest, pressOutsideTheDrawingCallsTheHookOnly)
{
    int outside = 0;
    icon.onOutsideIconClick = [&](const juce::MouseEvent&) { ++outside; };
    // (1, 1) lies within the icon but outside the drawing, which covers 3 to 27.
    icon.mouseDown(mouseAt(icon, {1.0f, 1.0f}));
    EXPECT_EQ(outside, 1);
    EXPECT_FALSE(isOpen(popup));

    // A disabled icon ignores both kinds of press: the count stays at 1.
    icon.setEnabled(false);
    clickIcon(icon);
    icon.mouseDown(mouseAt(icon, {1.0f, 1.0f}));
    EXPECT_FALSE(isOpen(popup));
    EXPECT_EQ(outside, 1);
}

TEST_F(ModalWidgetsTest, destroyingAnOpenPanelClosesTheBackground)
{
    auto transient = std::make_unique<Popup>();
    icon.target = transient.get();
    clickIcon(icon);
    ASSERT_TRUE(window.modalBackground.isVisible());
    transient.reset();
    EXPECT_FALSE(window.modalBackground.isVisible());
    EXPECT_EQ(window.modalBackground.getNumChildComponents(), 0);
    // A hook left behind by the destroyed pop-up would run on these two changes. There is nothing
    // to compare; the test only has to get through them.
    window.modalBackground.setVisible(true);
    window.modalBackground.setVisible(false);
}

TEST(PopupPanelTest, bodyAndPointer)
{
    // The sample points mirror each other. With the pointer at the top, (50, 4) is inside it and
    // (5, 3) is beside it; with the pointer at the bottom of the 60 pixel panel the same holds for
    // (50, 54) and (5, 57).
    struct Case
    {
        bool atBottom;
        juce::Point<int> insidePointer;
        juce::Point<int> outsideBody;
    };
    for (const auto c : {Case{false, {50, 4}, {5, 3}}, Case{true, {50, 54}, {5, 57}}})
    {
        SCOPED_TRACE(c.atBottom);
        PopupPanel panel;
        panel.pointerAtBottom = c.atBottom;
        panel.setSize(100, 60);
        // Rendering on transparent lets an alpha of 0 prove that the panel painted nothing at that
        // point.
        const auto image = widget_test::render(panel, juce::Colours::transparentBlack);
        EXPECT_EQ(image.getPixelAt(50, 30), QVRColours::sPopupPanelBackground);
        EXPECT_EQ(image.getPixelAt(c.insidePointer.x, c.insidePointer.y), QVRColours::sPopupPanelBackground);
        EXPECT_EQ(image.getPixelAt(c.outsideBody.x, c.outsideBody.y).getAlpha(), 0);
    }
}

TEST(GradientSelectorTest, gridOfAllGradientsSelectsAndClosesOnDoubleClick)
{
    // The definitions are set up before a selector is built, and the check that follows stops the
    // test if the later indices would not fit.
    QVRColours::initMeterColors();
    ASSERT_EQ(QVRColours::gradientDefinitions_.size(), 94u);
    Window window;
    ModalPopupComponent<GradientSelector> popup;
    popup.createContent = [] { return std::make_unique<GradientSelector>(); };
    std::vector<unsigned int> chosen;
    // The content exists by the time this runs, so it can size the pop-up and receive a hook. A
    // hook set on the content has to be set here, as each opening creates another one.
    popup.onEnter = [&]
    {
        popup.setSize(popup.content->getWidth(), popup.content->getHeight());
        popup.content->onGradientSelected = [&](unsigned int index) { chosen.push_back(index); };
    };
    ModalIconComponent icon{kSquareIcon, sizeof(kSquareIcon) - 1, &popup};
    window.addAndMakeVisible(icon);
    icon.setBounds(0, 0, 30, 30);
    icon.mouseDown(mouseAt(icon, {15.0f, 15.0f}));
    ASSERT_NE(popup.content, nullptr);

    auto& selector = *popup.content;
    // Eight columns of 34 (a 30 pixel box and a gap of 4) plus 10 on either side make 292. 94
    // boxes need 12 rows: 20 + 12 * 34 + 10 = 438. The last box, index 93 = 11 * 8 + 5, is in
    // column 5 of row 11.
    EXPECT_EQ(selector.getWidth(), 292);
    EXPECT_EQ(selector.getHeight(), 438); // 12 rows
    ASSERT_EQ(selector.boxes.size(), 94u);
    EXPECT_EQ(selector.boxes.back()->getBounds(), juce::Rectangle<int>(10 + 34 * 5, 20 + 34 * 11, 30, 30));
    EXPECT_EQ(selector.boxes[0]->getTooltip(), "Rainbow");
    EXPECT_EQ(selector.boxes[13]->getTooltip(), "Dodez RMU");

    auto& box = *selector.boxes[5];
    box.mouseDown(mouseAt(box, {5.0f, 5.0f}));
    EXPECT_EQ(chosen, std::vector<unsigned int>{5});
    // Selecting one box must leave the others unselected, so the whole grid is checked.
    for (size_t i = 0; i < selector.boxes.size(); ++i)
        EXPECT_EQ(selector.boxes[i]->selected, i == 5);

    // A selected box has a white rim and black inset around the gradient.
    const auto image = widget_test::render(box);
    EXPECT_EQ(image.getPixelAt(0, 15), juce::Colours::white);
    EXPECT_EQ(image.getPixelAt(2, 15), juce::Colours::black);
    EXPECT_EQ(widget_test::render(*selector.boxes[4]).getPixelAt(1, 15), QVRColours::sPopupPanelBackground);

    // Closing frees the content, and with it the selector and this box, so neither reference may
    // be used after this line.
    box.mouseDoubleClick(mouseAt(box, {5.0f, 5.0f}, 2));
    EXPECT_EQ(popup.content, nullptr);
    EXPECT_FALSE(window.modalBackground.isVisible());
}

TEST(MeterLabelTest, fontShrinksUntilTheTextFitsAndTheLineSitsOnTheMeterSide)
{
    MeterLabel label("Lead Vocal");
    EXPECT_EQ(label.findColour(juce::Label::textColourId), QVRColours::sChannelNameColor);
    label.setSize(80, 20);
    const float height = label.getFont().getHeight();
    // 18 is the label's height of 20 less 2, the size a short text gets; this name has to end up
    // below it.
    EXPECT_LT(height, 18.0f);
    EXPECT_GE(height, MeterLabel::kSmallestFontHeight);
    // Measures with the label's own font at another height, rounded up to whole pixels.
    const auto widthAt = [&](float h)
    { return std::ceil(label.getFont().withHeight(h).getStringWidthFloat(label.getText())); };
    EXPECT_LE(widthAt(height), 80.0f);
    // One step larger must not fit, which shows that the font was not shrunk further than needed.
    EXPECT_GT(widthAt(height + 1.0f), 80.0f);
    EXPECT_EQ(label.getShownText(), label.getText());

    label.setText("Kick", juce::sendNotificationSync);
    // The fit starts again from the full height and not from the size the longer name had left.
    EXPECT_FLOAT_EQ(label.getFont().getHeight(), 18.0f);

    auto image = widget_test::render(label);
    EXPECT_EQ(image.getPixelAt(40, 19), QVRColours::sChannelNameColor);
    label.onBottom = true;
    // An image is a snapshot, so the label is rendered again after the line has moved to its top
    // edge.
    image = widget_test::render(label);
    EXPECT_EQ(image.getPixelAt(40, 1), QVRColours::sChannelNameColor);
    EXPECT_NE(image.getPixelAt(40, 19), QVRColours::sChannelNameColor);
}

// A name too long for the width even at the smallest readable font is shortened at its end,
// the same whether the label is laid out with it or renamed to it (with or without a
// notification), and the label draws that shortened form.
TEST(MeterLabelTest, aNameThatDoesNotFitIsShortenedAtAReadableSizeHoweverItCame)
{
    const juce::String name = "Gtr Crunch Very Long Name For A Guitar Track Number Two";
    MeterLabel fresh(name);
    // This label gets its size with the long name already set; the other two are sized with a
    // short name and renamed later.
    fresh.setSize(100, 30);
    MeterLabel renamed("Gtr Crunch");
    renamed.setSize(100, 30);
    MeterLabel notified("Gtr Crunch");
    notified.setSize(100, 30);
    renamed.setText(name, juce::dontSendNotification);
    notified.setText(name, juce::sendNotificationSync);

    for (auto* label : {&fresh, &renamed, &notified})
    {
        EXPECT_FLOAT_EQ(label->getFont().getHeight(), MeterLabel::kSmallestFontHeight);
        // Only the shown form is shortened; getText() still returns the whole name.
        EXPECT_EQ(label->getText(), name);
        const auto shown = label->getShownText();
        EXPECT_TRUE(shown.startsWith("Gtr Cru")) << shown;
        // 0x2026 is the Unicode ellipsis, a single character and not three dots.
        EXPECT_TRUE(shown.endsWithChar(0x2026)) << shown;
        EXPECT_LE(std::ceil(label->getFont().getStringWidthFloat(shown)), 100.0f) << shown;
    }
    EXPECT_EQ(renamed.getShownText(), fresh.getShownText());
    EXPECT_EQ(notified.getShownText(), fresh.getShownText());

    // Drawn as shown: the text reaches no further than the shortened form's width.
    const auto image = widget_test::render(fresh);
    // Becomes the rightmost column with a bright pixel, or stays -1 if nothing was drawn. The
    // bottom rows are left out because the label's line is drawn there and could be taken for
    // text.
    int right = -1;
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 2; y < 27; ++y)
            if (image.getPixelAt(x, y).getBrightness() > 0.3f)
                right = std::max(right, x);
    EXPECT_GT(right, 50);
    EXPECT_LE(right, 99);

    // Back to a short name: the full height that fits, the whole name.
    fresh.setText("Kick", juce::dontSendNotification);
    // The label is 30 high, so the largest font is 30 - 2 = 28, and the earlier shortening leaves
    // no trace.
    EXPECT_FLOAT_EQ(fresh.getFont().getHeight(), 28.0f);
    EXPECT_EQ(fresh.getShownText(), "Kick");
}
