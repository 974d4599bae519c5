/*
 * Lets received commands into a bounded queue and ends their life afterwards, with special
 * treatment for meter data at both ends.
 */
#include "foundation/QVRCommandQueue.h"

#include "foundation/MeterDataPool.h"
#include "foundation/Trace.h"
#include "foundation/UpdateMeterData.h"

namespace qvr
{
QVRCommandQueue::QVRCommandQueue(size_t capacity) : queue_(capacity) {}

bool QVRCommandQueue::addCommand(ReceivedCommand&& command, bool traceFull)
{
    if (command == nullptr)
        return false;
    // The flag is read once per call, so a meter message already past this test is still queued
    // after the owner clears it.
    if (!acceptMeterData_.load() && dynamic_cast<UpdateMeterData*>(command.get()) != nullptr)
        return false;
    // Moved from only when it was queued.
    if (queue_.try_push(std::move(command)))
    {
        if (wakeUp_)
            wakeUp_();
        return true;
    }
    if (traceFull)
        TRACE(kPriority_Medium | kCategory_Basic, "QVRCommandQueue::addCommand - failed to push");
    return false;
}

void releaseCommand(Command* command)
{
    if (command == nullptr)
        return;
    // Comparing the id first spares other commands the cast; an object of another class with this
    // id falls through to delete.
    if (command->commandType_ == UpdateMeterData::kCommandType)
        if (auto* meterData = dynamic_cast<UpdateMeterData*>(command))
        {
            MeterDataPool::giveBack(meterData);
            return;
        }
    delete command;
}
} // namespace qvr
