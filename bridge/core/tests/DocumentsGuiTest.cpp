#include <string>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/core/tests/DocumentTestSupport.h"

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
