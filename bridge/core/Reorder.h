#pragma once

#include <cstddef>
#include <vector>

#include <juce_data_structures/juce_data_structures.h>

// Placing one item immediately before or after another, in a list or among the children of
// a tree node; every other item keeps its relative order.
namespace Reorder
{
// The index the moved item takes, counted in the list after the move.
inline int newIndex(int from, int target, bool after)
{
    if (after)
        return from < target ? target : target + 1;
    return from > target ? target : target - 1;
}

// Both indices valid and different.
template <typename T> void place(std::vector<T>& list, int from, int target, bool after)
{
    T item = std::move(list[static_cast<size_t>(from)]);
    list.erase(list.begin() + from);
    list.insert(list.begin() + newIndex(from, target, after), std::move(item));
}

// Moves the model object whose id is `moved` next to the one whose id is `target`, in a list
// of owned objects with `getID()`; `listed` runs after the object is taken out and after it is
// put back. False, with nothing changed, when either is missing or both are the same.
template <typename T, typename Id, typename Listed>
bool moveById(std::vector<T>& list, const Id& moved, const Id& target, bool after, Listed listed)
{
    auto indexOf = [&list](const Id& id)
    {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]->getID() == id)
                return static_cast<int>(i);
        return -1;
    };
    const int from = indexOf(moved);
    const int to = indexOf(target);
    if (from < 0 || to < 0 || moved == target)
        return false;
    T item = std::move(list[static_cast<size_t>(from)]);
    list.erase(list.begin() + from);
    listed();
    list.insert(list.begin() + newIndex(from, to, after), std::move(item));
    listed();
    return true;
}

// One child move, reported to the tree's listeners as one order change; a move to the same
// index changes nothing and tells nobody.
inline void moveChild(juce::ValueTree& parent, int from, int target, bool after)
{
    const int to = newIndex(from, target, after);
    if (to != from)
        parent.moveChild(from, to, nullptr);
}
} // namespace Reorder
