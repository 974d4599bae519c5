#pragma once

#include <string>

// One named start-up switch. Option objects are static objects at file scope of the
// code unit that uses them; their constructors register them with the process-wide
// StartupOptions, so they exist (with their defaults) before main runs.
class StartupOption
{
public:
    virtual ~StartupOption();

    const std::string& getOptionName() const { return optionName_; }
    const std::string& getTypeName() const { return typeName_; }

protected:
    StartupOption(std::string optionName, std::string typeName);

    // Called by the concrete constructors once the value is set, so the registry never
    // sees a half-built option.
    void registerWithStartupOptions();

private:
    std::string optionName_;
    std::string typeName_;
};

template <typename T> class StartupOptionTyped : public StartupOption
{
public:
    // Read directly by the owner; written only by StartupOptions::initialize.
    T value;

protected:
    StartupOptionTyped(std::string optionName, std::string typeName, T defaultValue)
        : StartupOption(std::move(optionName), std::move(typeName)), value(std::move(defaultValue))
    {
    }
};

class StartupOptionBool : public StartupOptionTyped<bool>
{
public:
    StartupOptionBool(const std::string& name, bool defaultValue);
};

class StartupOptionInt32 : public StartupOptionTyped<int>
{
public:
    StartupOptionInt32(const std::string& name, int defaultValue);
};

class StartupOptionInt64 : public StartupOptionTyped<long long>
{
public:
    StartupOptionInt64(const std::string& name, long long defaultValue);
};

class StartupOptionFloat : public StartupOptionTyped<float>
{
public:
    StartupOptionFloat(const std::string& name, float defaultValue);
};

class StartupOptionString : public StartupOptionTyped<std::string>
{
public:
    StartupOptionString(const std::string& name, const std::string& defaultValue);
};
