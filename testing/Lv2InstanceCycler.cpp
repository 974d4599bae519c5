// A small LV2 host for the tests: it loads a plug-in's library and makes and frees instances of
// its plug-in, one after the other, the way a host does as its user adds and removes the
// plug-in. For each number N read on its standard input it makes and frees N instances
// (instantiate, activate, deactivate, cleanup) and answers "made and freed N"; it ends on
// "quit" or at the end of its input. It gives the features a plug-in may require (URID map,
// bounded block length, options with the largest block) and nothing of a display: a plug-in
// in it has only what the process's environment gives.
//
// Usage: tessel_lv2_instance_cycler <plug-in library> <bundle folder>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int32_t kBlockLength = 512;

// URIs numbered from 1 in the order they are first asked for.
class UridMap
{
public:
    LV2_URID map(const char* uri)
    {
        for (size_t i = 0; i < uris_.size(); ++i)
            if (uris_[i] == uri)
                return static_cast<LV2_URID>(i + 1);
        uris_.emplace_back(uri);
        return static_cast<LV2_URID>(uris_.size());
    }

    static LV2_URID callback(LV2_URID_Map_Handle handle, const char* uri)
    {
        return static_cast<UridMap*>(handle)->map(uri);
    }

private:
    std::vector<std::string> uris_;
};

bool makeAndFree(const LV2_Descriptor& descriptor, const std::string& bundle,
                 const LV2_Feature* const* features)
{
    LV2_Handle instance = descriptor.instantiate(&descriptor, kSampleRate, bundle.c_str(), features);
    if (instance == nullptr)
        return false;
    if (descriptor.activate != nullptr)
        descriptor.activate(instance);
    if (descriptor.deactivate != nullptr)
        descriptor.deactivate(instance);
    descriptor.cleanup(instance);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "Usage: tessel_lv2_instance_cycler <plug-in library> <bundle folder>\n";
        return 2;
    }
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        std::cerr << "cannot load " << argv[1] << ": " << ::dlerror() << "\n";
        return 1;
    }
    const auto entry = reinterpret_cast<LV2_Descriptor_Function>(::dlsym(library, "lv2_descriptor"));
    const LV2_Descriptor* descriptor = entry != nullptr ? entry(0) : nullptr;
    if (descriptor == nullptr)
    {
        std::cerr << "no plug-in in " << argv[1] << "\n";
        return 1;
    }
    std::string bundle = argv[2];
    if (bundle.empty() || bundle.back() != '/')
        bundle += '/';

    UridMap uris;
    LV2_URID_Map map{&uris, &UridMap::callback};
    const int32_t blockLength = kBlockLength;
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, uris.map(LV2_BUF_SIZE__maxBlockLength), sizeof(blockLength),
         uris.map(LV2_ATOM__Int), &blockLength},
        {LV2_OPTIONS_INSTANCE, 0, uris.map(LV2_BUF_SIZE__minBlockLength), sizeof(blockLength),
         uris.map(LV2_ATOM__Int), &blockLength},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    const LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
    const LV2_Feature* const features[] = {&mapFeature, &boundedFeature, &optionsFeature, nullptr};

    std::string line;
    while (std::getline(std::cin, line) && line != "quit")
    {
        const int count = std::atoi(line.c_str());
        for (int i = 0; i < count; ++i)
        {
            if (!makeAndFree(*descriptor, bundle, features))
            {
                std::cout << "instantiate failed" << std::endl;
                return 1;
            }
        }
        std::cout << "made and freed " << count << std::endl;
    }
    // The library stays loaded: a plug-in's threads may still be ending.
    return 0;
}
