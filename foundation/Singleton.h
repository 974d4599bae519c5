#pragma once

#include <memory>

// Holder of a process-wide instance. The pointer is constant-initialised to null, so
// static initialisers of other translation units may create the instance before this
// unit's own initialiser runs; the first getInstance() makes it with a plain new.
// There is no lock: the first call happens during static initialisation or start-up
// on the main thread, before any other thread asks.
template <typename T, typename Concrete = T>
class Singleton
{
public:
    static T* getInstance()
    {
        if (instance_ == nullptr)
            instance_.reset(new Concrete());
        return instance_.get();
    }

protected:
    Singleton() = default;

private:
    static std::unique_ptr<T> instance_;
};

template <typename T, typename Concrete>
std::unique_ptr<T> Singleton<T, Concrete>::instance_;
