#pragma once

#include "foundation/CommandFactory.h"

// The CommandFactory of the bridge/plug-in protocol: ids 2, 3, 6, 8 to 20 and 22 to 25.
class QVRCommandFactory : public CommandFactory
{
public:
    std::shared_ptr<Command> createSharedCommand(unsigned short commandType) override;
    Command* createCommand(unsigned short commandType) override;
    bool isMeterData(unsigned short commandType) const override;

    // Whether the id names a command of this protocol.
    static bool isKnownCommandType(unsigned short commandType);
};
