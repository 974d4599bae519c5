/*
 * Switches GSettings to its memory backend through the environment that child programs inherit,
 * and removes the variable later only if it was set here, which chosenHere remembers.
 */
#include "bridge/app/DesktopSettingsAtStart.h"

#include <cstdlib>

namespace DesktopSettingsAtStart
{
namespace
{
constexpr const char* kBackendVariable = "GSETTINGS_BACKEND";
bool chosenHere = false;
} // namespace

void askMemoryOnly()
{
#if defined(__linux__)
    if (std::getenv(kBackendVariable) != nullptr)
        return;
    ::setenv(kBackendVariable, "memory", 1);
    chosenHere = true;
#endif
}

void askTheUsersStore()
{
#if defined(__linux__)
    if (chosenHere)
        ::unsetenv(kBackendVariable);
    chosenHere = false;
#endif
}
} // namespace DesktopSettingsAtStart
