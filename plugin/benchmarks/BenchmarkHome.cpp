// Every plug-in benchmark runs with HOME pointing at a scratch folder, so the device settings
// file the instances create never touches the user's; the folder goes with the process.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace
{
struct ScratchHome
{
    ScratchHome()
    {
        char pattern[] = "/tmp/tessel-bench-home-XXXXXX";
        if (const char* dir = ::mkdtemp(pattern))
        {
            path = dir;
            ::setenv("HOME", dir, 1);
        }
    }
    ~ScratchHome()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

const ScratchHome scratchHome;
} // namespace
