/*
 * Merges settings that two programs may have changed: `before` and `now` show what this program
 * altered, and `onto` receives just those alterations. mergeSettings works key by key and leaves
 * the rest of `onto` alone. A changed value that has a list form goes through mergeList, which
 * splits all three texts into items, matches them by id, carries over removals, edits and
 * additions, and renders the result as text again. If one of the texts cannot be parsed, the new
 * value replaces the old one as a whole.
 */
#include "foundation/SettingsMerge.h"

#include <optional>
#include <vector>

#include "foundation/FileReader.h"

namespace qvr
{
namespace
{
struct Item
{
    juce::String id;
    juce::String text;
};
using Items = std::vector<Item>;

// The first match counts. The -1 for an unknown id lies below all positions, which the order tests
// in broughtToFront and mergeList build on.
int indexOf(const Items& items, const juce::String& id)
{
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].id == id)
            return static_cast<int>(i);
    return -1;
}

juce::String singleLine(const juce::XmlElement& element)
{
    return element.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

// The items of a list value; false when the text is no list of the form. An XML list's
// element itself (its tag and attributes) goes to `root`.
bool parseList(const juce::String& value, const ListValueForm& form, Items& items,
               std::unique_ptr<juce::XmlElement>& root)
{
    items.clear();
    if (form.items == ListValueForm::Items::lines)
    {
        // A line is its own id, so an edited line counts as one item removed and another added.
        // Empty lines are dropped, lines of spaces are kept.
        juce::StringArray lines;
        lines.addLines(value);
        lines.removeEmptyStrings(false);
        for (const auto& line : lines)
            items.push_back({line, line});
        return true;
    }
    // An empty text is a valid empty list, but it leaves `root` null.
    if (value.isEmpty())
        return true;
    root = parseXmlText(value);
    if (root == nullptr)
        return false;
    for (auto* child : root->getChildIterator())
    {
        const auto text = singleLine(*child);
        // Without the attribute the whole text serves as the id, and any edit then makes it a
        // different item.
        const bool byAttribute = form.idAttribute.isNotEmpty() && child->hasAttribute(form.idAttribute);
        items.push_back({byAttribute ? child->getStringAttribute(form.idAttribute) : text, text});
    }
    // The children live on as text in `items`; renderList puts the merged ones back under this
    // element.
    root->deleteAllChildElements();
    return true;
}

juce::String renderList(const Items& items, const ListValueForm& form, const juce::XmlElement* root)
{
    if (form.items == ListValueForm::Items::lines)
    {
        juce::StringArray lines;
        for (const auto& item : items)
            lines.add(item.text);
        return lines.joinIntoString("\n");
    }
    // Happens when all three texts were empty, so there is no tag to write.
    if (root == nullptr)
        return {};
    juce::XmlElement list(*root);
    for (const auto& item : items)
        if (auto child = parseXmlText(item.text))
            list.addChildElement(child.release());
    return singleLine(list);
}

// How many items at the front of `now` this program added or brought to the front: the
// rest of `now` are items of `before` in their order there.
size_t broughtToFront(const Items& before, const Items& now)
{
    // Tries front lengths from 0 up until the rest stands in rising order in `before`. With before
    // A B C and now C A B, length 0 fails because A follows C, and length 1 leaves A B, so the
    // result is 1.
    for (size_t first = 0; first < now.size(); ++first)
    {
        int last = -1;
        bool inOrder = true;
        for (size_t i = first; i < now.size() && inOrder; ++i)
        {
            const auto at = indexOf(before, now[i].id);
            inOrder = at > last;
            last = at;
        }
        if (inOrder)
            return first;
    }
    // Reached when the last item is itself new, so that no rest is left, or when `now` is empty.
    return now.size();
}

std::optional<juce::String> mergeList(const juce::String& onto, const juce::String& before,
                                      const juce::String& now, const ListValueForm& form)
{
    Items theirs, was, is;
    std::unique_ptr<juce::XmlElement> theirRoot, wasRoot, isRoot;
    if (!parseList(onto, form, theirs, theirRoot) || !parseList(before, form, was, wasRoot) ||
        !parseList(now, form, is, isRoot))
        return std::nullopt;

    // An item this program's list lost is removed, except one that only fell off the end of
    // a full list (the other program may just have brought it to the front).
    int lastKept = -1;
    for (const auto& item : is)
        lastKept = juce::jmax(lastKept, indexOf(was, item.id));
    const bool full = form.maxItems > 0 && static_cast<int>(is.size()) >= form.maxItems;
    Items merged;
    for (const auto& item : theirs)
    {
        const auto at = indexOf(was, item.id);
        // Example with maxItems 3: was A B C, is D A B, theirs C A B. The last kept item is B at
        // 1, the list is full and C stood at 2, so C stays. D then goes to the front, and the cut
        // of D C A B leaves D C A.
        const bool removed = at >= 0 && indexOf(is, item.id) < 0 && !(full && at > lastKept);
        if (!removed)
            merged.push_back(item);
    }
    // Items this program changed, where they are.
    for (const auto& item : is)
    {
        const auto at = indexOf(was, item.id);
        const auto there = indexOf(merged, item.id);
        // Id and text can differ only for items with an id attribute. This program's text wins
        // over an edit in `onto`, but an item that is gone from there is not brought back by this
        // step.
        if (at >= 0 && was[static_cast<size_t>(at)].text != item.text && there >= 0)
            merged[static_cast<size_t>(there)] = item;
    }
    if (form.newestFirst)
    {
        // The front comes from this program's list in its order; the other items follow in the
        // order of `onto`, without those already in front.
        Items front(is.begin(), is.begin() + static_cast<std::ptrdiff_t>(broughtToFront(was, is)));
        for (const auto& item : merged)
            if (indexOf(front, item.id) < 0)
                front.push_back(item);
        merged = std::move(front);
    }
    else
        for (const auto& item : is)
            if (indexOf(was, item.id) < 0)
            {
                // Both programs may have added the same id; it then keeps its place in `onto` and
                // takes this program's text, instead of appearing twice.
                const auto there = indexOf(merged, item.id);
                if (there >= 0)
                    merged[static_cast<size_t>(there)] = item;
                else
                    merged.push_back(item);
            }
    if (form.maxItems > 0 && static_cast<int>(merged.size()) > form.maxItems)
        merged.resize(static_cast<size_t>(form.maxItems));
    // The tag and attributes come from this program's list if it has any, else from `onto`, else
    // from `before`.
    const auto* root = isRoot != nullptr      ? isRoot.get()
                       : theirRoot != nullptr ? theirRoot.get()
                                              : wasRoot.get();
    return renderList(merged, form, root);
}
} // namespace

juce::StringPairArray mergeSettings(juce::StringPairArray onto, const juce::StringPairArray& before,
                                    const juce::StringPairArray& now, const ListValueForms& lists)
{
    // A key this program dropped goes away even if its value in `onto` has changed since.
    for (const auto& key : before.getAllKeys())
        if (!now.containsKey(key))
            onto.remove(juce::StringRef(key));
    for (int i = 0; i < now.size(); ++i)
    {
        const auto& key = now.getAllKeys()[i];
        const auto& value = now.getAllValues()[i];
        // An unchanged key is skipped, so a new value or a removal in `onto` survives. The
        // containsKey test matters because a missing key reads as an empty string, and a new key
        // with an empty value would otherwise pass as unchanged.
        if (before.containsKey(key) && before[key] == value)
            continue;
        const auto form = lists.find(key);
        // For a key that `before` lacks, the merge starts from an empty list, so all items of the
        // new value count as added.
        if (form != lists.end() && onto.containsKey(key))
            if (const auto merged = mergeList(onto[key], before[key], value, form->second))
            {
                onto.set(key, *merged);
                continue;
            }
        // Plain values, keys not in `onto` and lists that could not be parsed take this program's
        // value whole.
        onto.set(key, value);
    }
    return onto;
}
} // namespace qvr
