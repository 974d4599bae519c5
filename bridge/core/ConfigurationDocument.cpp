// The document side of Configuration: reading a document file, the title, the process-wide
// last location, the cached file state and starting saves.

#include "bridge/core/Configuration.h"

#include "bridge/core/DocumentFile.h"
#include "bridge/core/RecentFiles.h"
#include "bridge/core/TreeIds.h"
#include "foundation/FileReader.h"
#include "foundation/Ids.h"
#include "foundation/ThreadChecks.h"
#include "foundation/Trace.h"

const char* const Configuration::sNotValidText = "Not a valid Tessel Gantry Configuration!";
const char* const Configuration::sContainsErrorsText = "The document contains errors and couldn't be parsed!";

namespace
{
// Built on first use, so no other static's initialisation order matters, and shared by all
// configurations of the process.
juce::URL& lastDocumentOpenedSingleton()
{
    static juce::URL lastDocumentOpened;
    return lastDocumentOpened;
}

void traceConfiguration(const char* format, const char* detail = "")
{
    Singleton<Trace>::getInstance()->writeTrace(kPriority_Medium | kCategory_Configuration, format, detail);
}
} // namespace

juce::String Configuration::getDocumentTitle()
{
    return configurationName_.get().toString();
}

juce::URL Configuration::getLastDocumentOpened()
{
    return lastDocumentOpenedSingleton();
}

void Configuration::setLastDocumentOpened(const juce::URL& url)
{
    // Made by construction and moved in: the library's URL copy-assignment copies an empty
    // block through a null pointer.
    lastDocumentOpenedSingleton() = juce::URL(url);
}

// Runs the checks from cheapest to deepest: local file, readable text, sound XML, right root, ids
// of the systems. `tree` is assigned only after the last one passes and no member is changed, so a
// refused file leaves the open document as it was.
juce::Result Configuration::readDocumentTree(const juce::URL& url, juce::ValueTree& tree)
{
    if (!url.isLocalFile())
    {
        traceConfiguration("Configuration::loadDocument File - not local file");
        return juce::Result::fail("not local file");
    }
    const auto file = url.getLocalFile();
    // The reader says what kept it from the file: too large (and the bound), a folder, a pipe.
    juce::String text;
    const auto read = DocumentFile::readText(file, text);
    if (read.failed())
    {
        traceConfiguration("Configuration::loadDocument - %s", read.getErrorMessage().toRawUTF8());
        return read;
    }

    // Checked before the library's parser, which a deeply nested file would overflow.
    const auto checked = qvr::checkXmlText(text);
    if (checked.failed())
        return juce::Result::fail(juce::String(sNotValidText) + "\nThe file " + file.getFullPathName() + " " +
                                  checked.getErrorMessage());
    // Null stands both for text that does not parse and for a document with another root element,
    // hence one message for the two.
    auto xml = juce::XmlDocument(text).getDocumentElementIfTagMatches(Ids::configuration.toString());
    if (xml == nullptr)
        return juce::Result::fail(sNotValidText);
    auto read_tree = juce::ValueTree::fromXml(*xml);
    if (!read_tree.isValid() || !read_tree.hasType(Ids::configuration))
        return juce::Result::fail(sContainsErrorsText);

    // A system must name itself: a `device` node without a readable id matches nothing.
    for (const auto& child : read_tree)
    {
        if (child.hasType(Ids::device) && TreeIds::read<DeviceID>(child, Ids::deviceID).isNull())
        {
            traceConfiguration("Configuration::loadDocument - device without a valid id %s",
                               child.getProperty(Ids::deviceID).toString().toRawUTF8());
            return juce::Result::fail(sContainsErrorsText);
        }
    }
    tree = read_tree;
    return juce::Result::ok();
}

// Makes an already checked tree the live document. It has no way to fail, so callers must finish
// every check that could refuse the file before they come here.
void Configuration::adoptDocumentTree(const juce::URL& url, const juce::ValueTree& tree)
{
    registerRecentFile(url, settings_);
    // The listener sits on this ValueTree object, not on the nodes. It comes off before the
    // assignment because assigning to a tree that has listeners tells them it was redirected, and
    // goes back on once the new root is in place.
    tree_.removeListener(this);
    tree_ = tree;
    tree_.addListener(this);
    // The members follow the document's root, so what they write reaches the saved file.
    configurationName_.referTo(tree_, Ids::configurationName, nullptr);
    // The nullptr in these calls is the undo manager, so changes made through the members are not
    // undoable.
    configurationUID_.referTo(tree_, Ids::configurationUID, nullptr);
    windowWidth_.referTo(tree_, Ids::windowWidth, nullptr);
    windowHeight_.referTo(tree_, Ids::windowHeight, nullptr);
    windowPositionX_.referTo(tree_, Ids::windowPositionX, nullptr);
    windowPositionY_.referTo(tree_, Ids::windowPositionY, nullptr);
    includeAudioDeviceInTemplate_.referTo(tree_, Ids::includeAudioDeviceInTemplate, nullptr);
    markIncrements_.referTo(tree_, Ids::markIncrements, nullptr);
    // Fetched anew because the old handle would still point into the replaced tree. A document
    // without this child leaves an invalid tree here.
    universalPluginList_ = tree_.getChildWithName(Ids::universalPluginList);
    // Comes last, when nothing more in this method touches the tree: the content is now what the
    // file holds.
    setUnsavedChanges(false);
}

// Reads into a local tree and adopts it only on success. Subclasses build their systems
// afterwards, or call the two steps themselves when they need a check of their own in between.
juce::Result Configuration::loadDocument(const juce::URL& url)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    juce::ValueTree tree;
    const auto result = readDocumentTree(url, tree);
    if (result.failed())
        return result;
    adoptDocumentTree(url, tree);
    return juce::Result::ok();
}

// Adds a `plugin` node for the id unless the list has one, so repeated calls leave a single entry.
void Configuration::ensureUniverseEntry(const PluginID& id)
{
    auto& list = universeList();
    if (!TreeIds::findChild(list, Ids::pluginID, id).isValid())
    {
        juce::ValueTree entry(Ids::plugin);
        entry.setProperty(Ids::pluginID, TreeIds::text(id), nullptr);
        list.appendChild(entry, nullptr);
    }
}

// Groups share the list with the plug-ins but are looked up by `groupID`, so a plug-in entry is
// never taken for a group.
void Configuration::addGroupToUniverseList(const GroupID& id)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    auto& list = universeList();
    if (!TreeIds::findChild(list, Ids::groupID, id).isValid())
    {
        juce::ValueTree entry(Ids::group);
        entry.setProperty(Ids::groupID, TreeIds::text(id), nullptr);
        list.appendChild(entry, nullptr);
    }
}

// A document without a local file refreshes with an empty File, which drops the path, stamp and
// text cached for an earlier one.
void Configuration::updateCachedFileState()
{
    const auto& url = getDocumentUrl();
    cachedFileState_.refresh(url.isLocalFile() ? url.getLocalFile() : juce::File());
}

juce::Result Configuration::saveDocument(const juce::URL& url)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    if (!url.isLocalFile())
    {
        traceConfiguration("Configuration::saveDocument File - not local file");
        return juce::Result::fail("not local file");
    }
    juce::Result result = juce::Result::ok();
    // Capturing the local by reference works because with Async::no the callback runs before
    // saveConfiguration() returns, whether the save was done or refused.
    saveConfiguration(Async::no, [&result](juce::Result r) { result = r; });
    return result;
}

// A URL that is not local is answered at once, inside this call; otherwise the callback comes
// after the save, so callers must cope with both.
void Configuration::saveDocumentAsync(const juce::URL& url, std::function<void(juce::Result)> callback)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    if (!url.isLocalFile())
    {
        traceConfiguration("Configuration::saveDocument File - not local file");
        if (callback)
            callback(juce::Result::fail("not local file"));
        return;
    }
    saveConfiguration(Async::yes, std::move(callback));
}

// Lets one save run at a time, a non-null `configurationSaver_` being the sign of a running one.
// An asynchronous request can wait its turn, but a synchronous caller needs its answer now and is
// refused.
void Configuration::saveConfiguration(Async async, std::function<void(juce::Result)> callback)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    if (configurationSaver_ != nullptr)
    {
        // The running save may have taken its snapshot before the latest changes, so this
        // request gets a save of its own once that one is done.
        if (async == Async::yes)
            queuedSaves_.push_back(std::move(callback));
        else if (callback)
            callback(
                juce::Result::fail("Another save of this configuration is under way; nothing was saved"));
        return;
    }
    startSave(async, std::move(callback));
}

// Requires that no saver exists. Making the saver takes the snapshot, so changes made after this
// point belong to a later save.
void Configuration::startSave(Async async, std::function<void(juce::Result)> callback)
{
    registerRecentFile(getDocumentUrl(), settings_);
    configurationSaver_ = std::make_unique<ConfigurationSaver>(*this);

    juce::WeakReference<Configuration> self(this);
    // Ends a save, for both modes. The weak reference guards against the configuration having gone
    // before a worker's result arrives.
    auto completion = [self, callback](juce::Result result)
    {
        if (self == nullptr)
            return;
        // Must be read before the next line deletes the saver that owns it.
        self->cachedFileState_ = self->configurationSaver_->getCachedFileState();
        // Released before the callback, so a callback that asks for another save can start it
        // instead of being queued or refused.
        self->configurationSaver_.reset();
        if (callback)
            callback(result);
        // The callback may have deleted the configuration.
        if (self == nullptr || self->queuedSaves_.empty() || self->configurationSaver_ != nullptr)
            return;
        // One further save answers all the waiting requests: if three came in during the last one,
        // a single new snapshot covers their changes and the three callbacks get the same result.
        // If the callback above already began a save, the queue stays for that save's completion.
        // Taking the list out first lets requests made during the new save gather in a fresh
        // queue.
        auto waiting = std::move(self->queuedSaves_);
        self->queuedSaves_.clear();
        self->startSave(Async::yes,
                        [waiting](juce::Result queuedResult)
                        {
                            for (const auto& queued : waiting)
                                if (queued)
                                    queued(queuedResult);
                        });
    };

    // The synchronous branch runs the completion before returning; the other returns as soon as
    // the worker is launched.
    if (async == Async::yes)
        configurationSaver_->saveConfigurationAsync(completion);
    else
        completion(configurationSaver_->saveConfiguration());
}
