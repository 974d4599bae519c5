#pragma once

#include <map>

#include <juce_core/juce_core.h>

// How a save of a settings file shared by several programs (two bridges, the plug-in in two
// hosts) takes in what the others saved: a program writes only its own changes since it last
// read or saved the file, into the values the file holds then. A value that is a list merges
// item by item, so that two programs each adding to it (a recent document, a remembered
// system) keep both additions.
namespace qvr
{
// The form of a list-valued setting.
struct ListValueForm
{
    enum class Items
    {
        lines,      // one item per line
        xmlChildren // the child elements of one XML element
    };
    Items items = Items::lines;
    // xmlChildren: children with the same value of this attribute are one item (its other
    // attributes may change); otherwise an item is its whole text.
    juce::String idAttribute;
    // New items, and items this program brought to the front, go in front (a list of the
    // newest first); otherwise new items go at the end.
    bool newestFirst = false;
    // The most items kept (0: no bound); those at the end go.
    int maxItems = 0;
};

// Settings keys (as the file names them) of list values, with their forms.
using ListValueForms = std::map<juce::String, ListValueForm>;

// `onto` with the changes from `before` to `now` made to it: keys removed, keys set to their
// new values, list values changed item by item (items removed, added, changed and brought to
// the front). A key whose value is the same in both is left as `onto` has it; a list whose
// text is no list of its form is taken whole.
juce::StringPairArray mergeSettings(juce::StringPairArray onto, const juce::StringPairArray& before,
                                    const juce::StringPairArray& now, const ListValueForms& lists = {});
} // namespace qvr
