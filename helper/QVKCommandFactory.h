#pragma once

#include "foundation/CommandFactory.h"

namespace TesselMeterHelper
{
// The CommandFactory of the helper protocol: ids 1 to 15. Holds no state.
class QVKCommandFactory : public CommandFactory
{
public:
    std::shared_ptr<Command> createSharedCommand(unsigned short commandType) override;
    Command* createCommand(unsigned short commandType) override;

    // Whether the id names a command of this protocol.
    static bool isKnownCommandType(unsigned short commandType);
};
} // namespace TesselMeterHelper
