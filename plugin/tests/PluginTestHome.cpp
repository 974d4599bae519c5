// Every plug-in test binary runs with HOME pointing at a fresh temporary folder, so the
// device settings file the instances create never touches the real user's home.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace
{
struct FreshHome
{
    FreshHome()
    {
        char pattern[] = "/tmp/tessel-plugin-home-XXXXXX";
        if (const char* dir = ::mkdtemp(pattern))
        {
            path = dir;
            ::setenv("HOME", dir, 1);
        }
    }
    ~FreshHome()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

const FreshHome freshHome;
} // namespace
