#include "testing/ForeignXvfb.h"

#include <fstream>

#include "testing/TestSupport.h"

namespace testing_support
{
namespace
{
using namespace std::chrono_literals;

// A fresh /tmp for the server alone, so that neither its socket file nor its lock file meets
// the machine's; -audit 2 logs each client that joins.
constexpr const char* kServerInItsOwnTmp =
    "mount -t tmpfs -o mode=1777 tmpfs /tmp && mkdir -m 1777 /tmp/.X11-unix && "
    "exec Xvfb :0 -audit 2 -nolisten tcp -screen 0 640x480x24";

// Whether this network namespace has a listening abstract socket for :0 (/proc/net/unix: flag
// 00010000 is a listening socket).
bool listeningOnZero()
{
    std::ifstream table("/proc/net/unix");
    std::string line;
    while (std::getline(table, line))
        if (line.find(" 00010000 ") != std::string::npos &&
            line.find(" @/tmp/.X11-unix/X0") != std::string::npos)
            return true;
    return false;
}
} // namespace

ForeignXvfb::ForeignXvfb(const juce::File& folder, Reset reset)
{
    folder.createDirectory();
    ChildProgram::Options options;
    std::string command = kServerInItsOwnTmp;
    if (reset == Reset::kNever)
        command += " -noreset";
    options.arguments = {"--mount", "--propagation", "private", "sh", "-c", command};
    options.outputFile = folder.getChildFile("xvfb-on-0.txt").getFullPathName().toStdString();
    xvfb_ = std::make_unique<ChildProgram>("unshare", options);
    serving_ = waitUntil([&] { return listeningOnZero() || !xvfb_->running(); }, 20s) && xvfb_->running();
}

ForeignXvfb::~ForeignXvfb() = default;

std::string ForeignXvfb::output() const
{
    return xvfb_->output();
}

ForeignXvfb::Clients ForeignXvfb::clients() const
{
    juce::StringArray lines;
    lines.addLines(output());
    Clients clients;
    for (const auto& line : lines)
    {
        if (!line.startsWith("AUDIT:"))
            continue;
        if (line.contains(" connected from "))
        {
            ++clients.joined;
            if (line.contains(": client 1 connected from "))
                ++clients.generations;
        }
        else if (line.endsWith(" disconnected"))
            ++clients.left;
    }
    return clients;
}

void ForeignXvfb::end()
{
    xvfb_->terminate();
}
} // namespace testing_support
