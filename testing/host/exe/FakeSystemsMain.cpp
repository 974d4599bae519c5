// tessel_fake_systems: plug-in systems of many instances for measuring a bridge at scale. Each
// is a fake plug-in system (testing/FakePluginSystem.h) of stereo instances, advertised by
// DNS-SD on this machine only (with --network on every interface, found by other machines),
// metering every 10 ms. It prints one "system <DeviceID> <name>" line per system, then "ready".
// With --later the systems are advertised only on "arrive" on standard input. "rename <n>
// <name>" renames system n as the plug-in does (its TXT record changed in place; "renamed"),
// "leave" ends every system at once (its connections and advertisement, as a studio shutting
// down) and "quit" ends the program.
//   tessel_fake_systems [--systems <n>] [--instances <n>] [--name <prefix>] [--later] [--network]
// Run inside a private test network (scripts/netns-run.sh).
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <juce_events/juce_events.h>

#include "foundation/ProgramFront.h"
#include "foundation/QVRCommands.h"
#include "testing/FakePluginSystem.h"

namespace
{
using testing_support::FakePluginSystem;

juce::String argumentAfter(const juce::StringArray& args, const juce::String& flag)
{
    const int at = args.indexOf(flag);
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : juce::String();
}

std::vector<std::unique_ptr<FakePluginSystem>> startSystems(int count, int instances,
                                                            const std::string& prefix)
{
    std::vector<std::unique_ptr<FakePluginSystem>> systems;
    for (int s = 0; s < count; ++s)
    {
        FakePluginSystem::Options options;
        options.name = prefix + " " + std::to_string(s + 1);
        options.answerLatencyChecks = true;
        auto system = std::make_unique<FakePluginSystem>(options);
        std::vector<FakePluginSystem::Instance> list(static_cast<size_t>(instances));
        for (int i = 0; i < instances; ++i)
            list[static_cast<size_t>(i)].name = "Track " + std::to_string(i + 1);
        system->setInstances(std::move(list));
        system->setMeterLevel(-12.0f);
        system->startMeterData(std::chrono::milliseconds(10));
        std::cout << "system " << system->id().toString() << " " << options.name << std::endl;
        systems.push_back(std::move(system));
    }
    return systems;
}

void advertise(std::vector<std::unique_ptr<FakePluginSystem>>& systems, const std::string& prefix,
               uint32_t interfaceIndex)
{
    for (size_t s = 0; s < systems.size(); ++s)
        if (!systems[s]->advertise(interfaceIndex, prefix + " " + std::to_string(s + 1)))
            std::cerr << "tessel_fake_systems: system " << s + 1 << " not advertised" << std::endl;
}
} // namespace

int main(int argc, char** argv)
{
    qvr::ProgramDescription program;
    program.command = "tessel_fake_systems";
    program.name = "tessel_fake_systems";
    program.version = "3.0.5";
    program.help = "Plug-in systems of many stereo instances, advertised on this machine, for measuring a "
                   "bridge.\n"
                   "Usage: tessel_fake_systems [--systems <n>] [--instances <n>] [--name <prefix>] [--later] "
                   "[--network]\n"
                   "On standard input: \"arrive\" advertises them (--later), \"rename <n> <name>\" renames "
                   "system n, \"leave\" ends every system at once, \"quit\" ends the program.\n";
    if (const auto answered = qvr::answerBeforeStart(argc, argv, program, std::cout, std::cerr))
        return *answered;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(argv[i]);
    const int count = juce::jlimit(1, 64,
                                   argumentAfter(args, "--systems").getIntValue() > 0
                                       ? argumentAfter(args, "--systems").getIntValue()
                                       : 1);
    const int instances = juce::jlimit(1, static_cast<int>(UpdatePlugins::kMaxPlugins),
                                       argumentAfter(args, "--instances").getIntValue() > 0
                                           ? argumentAfter(args, "--instances").getIntValue()
                                           : static_cast<int>(UpdatePlugins::kMaxPlugins));
    const auto prefix = argumentAfter(args, "--name").isNotEmpty()
                            ? argumentAfter(args, "--name").toStdString()
                            : std::string("Fake Studio");
    // This machine only, unless other machines are to find them.
    const uint32_t interfaceIndex = args.contains("--network") ? 0u : 0xFFFFFFFFu;
    std::signal(SIGPIPE, SIG_IGN);

    juce::ScopedJuceInitialiser_GUI juce;
    auto systems = startSystems(count, instances, prefix);
    if (!args.contains("--later"))
        advertise(systems, prefix, interfaceIndex);
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line))
    {
        if (line == "arrive")
        {
            advertise(systems, prefix, interfaceIndex);
            std::cout << "arrived" << std::endl;
        }
        else if (line.rfind("rename ", 0) == 0)
        {
            const auto rest = juce::String(line).fromFirstOccurrenceOf("rename ", false, false).trim();
            const int number = rest.upToFirstOccurrenceOf(" ", false, false).getIntValue();
            const auto name = rest.fromFirstOccurrenceOf(" ", false, false).trim().toStdString();
            const bool done = number >= 1 && number <= static_cast<int>(systems.size()) && !name.empty() &&
                              systems[static_cast<size_t>(number - 1)]->renameSystem(name);
            std::cout << (done ? "renamed" : "not renamed: " + line) << std::endl;
        }
        else if (line == "leave")
        {
            for (auto& system : systems)
            {
                system->withdraw();
                system->dropBridges(true);
            }
            systems.clear();
            std::cout << "left" << std::endl;
        }
        else if (line == "quit")
            break;
    }
    return 0;
}
