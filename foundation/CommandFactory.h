#pragma once

#include <memory>

#include "foundation/Command.h"

// Turns a command id from a received header into a command object of one protocol.
// A factory holds no state and may be used from any thread.
class CommandFactory
{
public:
    virtual ~CommandFactory() = default;

    // Object and count in one allocation; empty for an id the factory does not know.
    virtual std::shared_ptr<Command> createSharedCommand(unsigned short commandType) = 0;
    // Owned by the caller; null (traced) for an id the factory does not know.
    virtual Command* createCommand(unsigned short commandType) = 0;
    // Whether the id is the meter-data message (UpdateMeterData), which a receiver takes from
    // its pool instead of creating it.
    virtual bool isMeterData(unsigned short commandType) const
    {
        (void)commandType;
        return false;
    }
    // Deletes through the virtual destructor; null does nothing.
    virtual void deleteCommand(Command* command) { delete command; }
};
