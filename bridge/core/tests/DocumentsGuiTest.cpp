#include <string>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/core/tests/DocumentTestSupport.h"
#include "testing/ComponentSearch.h"

// The document's asynchronous steps on a real message loop under Xvfb: the save on its
// worker behind the "Saving..." window, the error box, and a document deleted while a save
// or its dialog is still open.

using document_test::DocumentRig;
using SaveResult = ovk::FileBasedDocument::SaveResult;

namespace
{
juce::AlertWindow* modalAlert()
{
    return dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
}

struct Outcome
{
    int calls = 0;
    bool onMessageThread = true;
    SaveResult result = SaveResult::cancelled;

    std::function<void(SaveResult)> callback()
    {
        return [this](SaveResult r)
        {
            ++calls;
            onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
            result = r;
        };
    }
};

void closeModals()
{
    while (auto* modal = juce::Component::getCurrentlyModalComponent())
        modal->exitModalState(0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
}
} // namespace

// Two saves asked for one after the other: the first runs on its worker behind the modal
// window, the second waits for it and then saves what changed meanwhile. Each caller hears
// once, on the message thread.
TEST(DocumentsGuiTest, anAsynchronousSaveCallsBackOnceAndASecondRequestIsNotLost)
{
    testing_support::TempDirectory dir;
    const auto file = dir.file("Show.qvrcfg");
    DocumentRig<ConfigurationBasic> rig;
    document_test::fillShow(rig);
    rig.config.setDocumentUrl(juce::URL(file));

    Outcome first;
    Outcome second;
    rig.config.saveToDocumentUrlAsync(first.callback());
    auto* window = modalAlert();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), "Saving...");
    EXPECT_TRUE(rig.config.isSaving());

    rig.config.getDevice(rig.deviceId(1))->setName("Changed while saving");
    rig.config.saveToDocumentUrlAsync(second.callback());
    EXPECT_EQ(first.calls + second.calls, 0);

    ASSERT_TRUE(testing_support::pumpUntil([&] { return first.calls > 0 && second.calls > 0; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_TRUE(first.onMessageThread);
    EXPECT_TRUE(second.onMessageThread);
    EXPECT_EQ(first.result, SaveResult::saved);
    EXPECT_EQ(second.result, SaveResult::saved);
    EXPECT_TRUE(file.loadFileAsString().contains("Changed while saving"));
    EXPECT_FALSE(rig.config.isSaving());
    EXPECT_FALSE(rig.config.hasUnsavedChanges());
    ASSERT_TRUE(testing_support::pumpUntil([] { return modalAlert() == nullptr; }));
}

// A save that cannot write shows the error box, reports failure and leaves the document bound where it was.
TEST(DocumentsGuiTest, aFailedSaveShowsTheErrorBoxAndKeepsTheEarlierUrl)
{
    testing_support::TempDirectory dir;
    DocumentRig<ConfigurationBasic> rig;
    document_test::fillShow(rig);
    const auto target = dir.file("missing folder").getChildFile("Show.qvrcfg");
    Outcome outcome;
    rig.config.setDocumentUrl(juce::URL(target));
    rig.config.saveToDocumentUrlAsync(outcome.callback());
    ASSERT_TRUE(testing_support::pumpUntil([&] { return outcome.calls > 0; }));
    EXPECT_EQ(outcome.result, SaveResult::failed);
    auto* box = modalAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getName(), "Error writing to file...");
    EXPECT_FALSE(target.exists());
    EXPECT_EQ(rig.config.getDocumentUrl().getLocalFile(), target);
    closeModals();
}

// The error box names the document it could not save by its title; a new configuration has
// none and is not named (no empty quotes).
TEST(DocumentsGuiTest, theSaveErrorNamesADocumentOnlyByATitleItHas)
{
    const juce::File file("/nowhere/Show.qvrcfg");
    const auto failure = juce::Result::fail("The folder /nowhere does not exist");
    EXPECT_EQ(ovk::FileBasedDocument::saveErrorMessage("", file, failure),
              "An error occurred while trying to save to the file: \n/nowhere/Show.qvrcfg\n\n"
              "The folder /nowhere does not exist");
    EXPECT_EQ(ovk::FileBasedDocument::saveErrorMessage("Show", file, failure),
              "An error occurred while trying to save \"Show\" to the file: \n/nowhere/Show.qvrcfg\n\n"
              "The folder /nowhere does not exist");
}

// A configuration deleted while its save runs, or while its save dialog is open, calls
// no one back; the running save still finishes its file.
TEST(DocumentsGuiTest, aDocumentDeletedDuringItsSaveOrDialogCallsNoOneBack)
{
    testing_support::TempDirectory dir;
    const auto file = dir.file("Show.qvrcfg");
    Outcome outcome;
    {
        auto rig = std::make_unique<DocumentRig<ConfigurationBasic>>();
        document_test::fillShow(*rig);
        rig->config.setDocumentUrl(juce::URL(file));
        rig->config.saveToDocumentUrlAsync(outcome.callback());
        rig.reset();
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_TRUE(file.existsAsFile());
    closeModals();

    // Without a URL the save asks for a file, starting from "unnamed" with the extension.
    auto rig = std::make_unique<DocumentRig<ConfigurationBasic>>();
    rig->config.saveToDocumentUrlAsync(outcome.callback());
    juce::Component* dialog = nullptr;
    ASSERT_TRUE(testing_support::pumpUntil(
        [&]
        {
            dialog = juce::Component::getCurrentlyModalComponent();
            return dialog != nullptr;
        }));
    EXPECT_EQ(dialog->getName(), "Save Tessel Gantry Configuration");
    juce::Component::SafePointer<juce::Component> watch(dialog);
    rig.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_EQ(watch.getComponent(), nullptr);
    EXPECT_EQ(outcome.calls, 0);
}

namespace
{
// Keys as the window's peer hands them on from the window system: to the component that
// has the keyboard focus.
void typeInto(juce::Component& window, const juce::String& text)
{
    auto* peer = window.getPeer();
    for (auto c : text)
        peer->handleKeyPress(juce::KeyPress(static_cast<int>(c), juce::ModifierKeys(), c));
    peer->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
}
} // namespace

// Save As as the engineer meets it: the dialog opens with the focus in its file-name field
// (typed keys land there) and the suggested name selected. A name without extension gets
// the document's; when that file exists, the question "File already exists" comes, where
// Cancel writes nothing and Overwrite saves; a cancelled dialog saves nothing.
TEST(DocumentsGuiTest, saveAsTypesANameAddsTheExtensionAndAsksBeforeOverwriting)
{
    if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    testing_support::TempDirectory dir;
    const auto first = dir.file("First.qvrcfg");
    const auto show = dir.file("Show.qvrcfg");
    DocumentRig<ConfigurationBasic> rig;
    document_test::fillShow(rig);
    rig.config.setDocumentUrl(juce::URL(first));
    first.replaceWithText("<configuration/>");

    struct Step
    {
        const char* what;
        const char* answer; // to the overwrite question; empty: no question expected
        SaveResult result;
        bool written;
    };
    const Step steps[] = {
        {"a new name", "", SaveResult::saved, true},
        {"the same name, Cancel", "Cancel", SaveResult::cancelled, false},
        {"the same name, Overwrite", "Overwrite", SaveResult::saved, true},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        if (show.existsAsFile())
            show.replaceWithText("old");
        Outcome outcome;
        rig.config.saveAsInteractiveAsync(outcome.callback());
        auto* box = testing_support::waitForModal<juce::FileChooserDialogBox>();
        ASSERT_NE(box, nullptr);
        auto* field = testing_support::findDescendant<juce::TextEditor>(*box);
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(testing_support::pumpUntil([&] { return field->hasKeyboardFocus(false); }))
            << "the file-name field has no focus: typed keys would go nowhere";
        EXPECT_EQ(field->getHighlightedText(), field->getText());
        typeInto(*box, "Show");
        if (*step.answer != 0)
        {
            juce::AlertWindow* question = nullptr;
            ASSERT_TRUE(testing_support::pumpUntil(
                [&]
                {
                    question = modalAlert();
                    return question != nullptr;
                }));
            EXPECT_EQ(question->getName(), "File already exists");
            auto* button = testing_support::findDescendant<juce::TextButton>(*question, step.answer);
            ASSERT_NE(button, nullptr);
            button->triggerClick();
        }
        ASSERT_TRUE(testing_support::pumpUntil([&] { return outcome.calls == 1; }, std::chrono::seconds(10)));
        EXPECT_EQ(outcome.result, step.result);
        EXPECT_TRUE(show.existsAsFile());
        EXPECT_EQ(show.loadFileAsString().startsWith("<?xml"), step.written) << show.loadFileAsString();
        EXPECT_EQ(rig.config.getDocumentUrl().getLocalFile().getFullPathName(), show.getFullPathName());
    }

    Outcome cancelled;
    rig.config.saveAsInteractiveAsync(cancelled.callback());
    auto* box = testing_support::waitForModal<juce::FileChooserDialogBox>();
    ASSERT_NE(box, nullptr);
    auto* cancel = testing_support::findDescendant<juce::TextButton>(*box, "Cancel");
    ASSERT_NE(cancel, nullptr);
    cancel->triggerClick();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return cancelled.calls == 1; }));
    EXPECT_EQ(cancelled.result, SaveResult::cancelled);
    closeModals();
}
