#pragma once

#include <string>
#include <vector>

#include "foundation/Singleton.h"
#include "foundation/StartupOption.h"

class StartupOptions;

// The registry's interface; the holder creates the concrete StartupOptions on first use,
// which may be during static initialisation when the first option registers.
class IStartupOptions : public Singleton<StartupOptions>
{
public:
    virtual ~IStartupOptions() = default;

    // Reads the option file once and sets the registered options from it. True when the
    // file was read and parsed (now or by an earlier call); false when it is missing, not a
    // regular file, larger than the bound of every file read from outside or not well-formed,
    // in which case nothing changes and a later call tries again.
    virtual bool initialize(const std::string& path) = 0;

    // Writes every registered option with its current value. False when the file cannot
    // be opened or written; no file is left behind then.
    virtual bool writeDefaultStartupOptionsFile(const std::string& path) = 0;

    virtual void add(StartupOption* option) = 0;
};

// XML option file: root "StartupOptions", one "Option" element per option with the
// attributes "type", "name" and "value". Values are read with tinyxml2's attribute
// rules; an unreadable or missing value gives false, 0 or an empty text, not the default.
class StartupOptions : public IStartupOptions
{
public:
    StartupOptions() = default;
    ~StartupOptions() override = default;

    bool initialize(const std::string& path) override;
    bool writeDefaultStartupOptionsFile(const std::string& path) override;
    // No duplicate check: two options of one name are both set from the same element.
    void add(StartupOption* option) override;

    bool isInitialized() const { return initialized_; }
    // Why the last read of a file that exists failed (told on standard error too); empty
    // when it did not fail.
    const std::string& getReadProblem() const { return readProblem_; }
    // Registered options in registration order; the registry does not own them.
    const std::vector<StartupOption*>& getOptions() const { return options_; }

private:
    void report(const std::string& problem);

    bool initialized_ = false;
    std::string readProblem_;
    std::vector<StartupOption*> options_;
};
