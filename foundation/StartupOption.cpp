/*
 * Gives each typed start-up option its default value and enters it in the process-wide registry.
 * Each concrete constructor lets its base set name, type name and value, then registers in its own
 * body, so a later read of the option file can find the option and overwrite its value.
 */
#include "foundation/StartupOption.h"

#include <utility>

#include "foundation/StartupOptions.h"

StartupOption::StartupOption(std::string optionName, std::string typeName)
    : optionName_(std::move(optionName)), typeName_(std::move(typeName))
{
}

StartupOption::~StartupOption() = default;

// The registry keeps the bare pointer and nothing here takes it out again, so an option must
// outlive every use of the registry.
void StartupOption::registerWithStartupOptions()
{
    Singleton<StartupOptions>::getInstance()->add(this);
}

StartupOptionBool::StartupOptionBool(const std::string& name, bool defaultValue)
    : StartupOptionTyped<bool>(name, "StartupOptionBool", defaultValue)
{
    registerWithStartupOptions();
}

StartupOptionInt32::StartupOptionInt32(const std::string& name, int defaultValue)
    : StartupOptionTyped<int>(name, "StartupOptionInt32", defaultValue)
{
    registerWithStartupOptions();
}

StartupOptionInt64::StartupOptionInt64(const std::string& name, long long defaultValue)
    : StartupOptionTyped<long long>(name, "StartupOptionInt64", defaultValue)
{
    registerWithStartupOptions();
}

StartupOptionFloat::StartupOptionFloat(const std::string& name, float defaultValue)
    : StartupOptionTyped<float>(name, "StartupOptionFloat", defaultValue)
{
    registerWithStartupOptions();
}

StartupOptionString::StartupOptionString(const std::string& name, const std::string& defaultValue)
    : StartupOptionTyped<std::string>(name, "StartupOptionString", defaultValue)
{
    registerWithStartupOptions();
}
