/*
 * Turns a numeric command type into a command object of the matching class, or tells whether the
 * number has one. Creation, shared creation and the known-type query all go through the single
 * switch in makeForId and differ only in the callable they pass, so they cannot disagree about
 * which ids exist. A new command class becomes available to all three with one more case there.
 */
#include "foundation/QVRCommandFactory.h"

#include "foundation/QVRCommands.h"
#include "foundation/Trace.h"

namespace
{
// Calls make.template operator()<Class>() for the class of the id; returns the empty value
// of the result type for an unknown id.
template <typename Result, typename Make> Result makeForId(unsigned short commandType, Make&& make)
{
    // The null pointers are tags: only their static type matters, as it tells the generic callable
    // which class was chosen, and they are never dereferenced. For UpdatePlugins::kCommandType the
    // callable receives an UpdatePlugins* and can name that class. Two classes with the same id
    // would not compile, since case labels must differ.
    switch (commandType)
    {
    case UpdateDeviceInfo::kCommandType:
        return make(static_cast<UpdateDeviceInfo*>(nullptr));
    case GetDocumentInfo::kCommandType:
        return make(static_cast<GetDocumentInfo*>(nullptr));
    case UpdatePlugins::kCommandType:
        return make(static_cast<UpdatePlugins*>(nullptr));
    case RequestZoomMeter::kCommandType:
        return make(static_cast<RequestZoomMeter*>(nullptr));
    case UpdateZoomMeter::kCommandType:
        return make(static_cast<UpdateZoomMeter*>(nullptr));
    case ClearMeterClipIndicator::kCommandType:
        return make(static_cast<ClearMeterClipIndicator*>(nullptr));
    case UpdatePluginColor::kCommandType:
        return make(static_cast<UpdatePluginColor*>(nullptr));
    case GetPluginColor::kCommandType:
        return make(static_cast<GetPluginColor*>(nullptr));
    case GetAllPluginColors::kCommandType:
        return make(static_cast<GetAllPluginColors*>(nullptr));
    case SystemLatencyCheck::kCommandType:
        return make(static_cast<SystemLatencyCheck*>(nullptr));
    case SystemLatencyCheckResponse::kCommandType:
        return make(static_cast<SystemLatencyCheckResponse*>(nullptr));
    case UpdateMeterData::kCommandType:
        return make(static_cast<UpdateMeterData*>(nullptr));
    case RequestMeasureMeterTypes::kCommandType:
        return make(static_cast<RequestMeasureMeterTypes*>(nullptr));
    case UpdateMeasureMeterTypes::kCommandType:
        return make(static_cast<UpdateMeasureMeterTypes*>(nullptr));
    case RequestTransportState::kCommandType:
        return make(static_cast<RequestTransportState*>(nullptr));
    case UpdateTransportState::kCommandType:
        return make(static_cast<UpdateTransportState*>(nullptr));
    case RequestCollapseMeter::kCommandType:
        return make(static_cast<RequestCollapseMeter*>(nullptr));
    case UpdateCollapseMeter::kCommandType:
        return make(static_cast<UpdateCollapseMeter*>(nullptr));
    case SendMeterData::kCommandType:
        return make(static_cast<SendMeterData*>(nullptr));
    case UpdatePluginTrackInfo::kCommandType:
        return make(static_cast<UpdatePluginTrackInfo*>(nullptr));
    default:
        // The value-initialised result is a null pointer for createCommand, an empty shared_ptr
        // for createSharedCommand and false for isKnownCommandType.
        return Result();
    }
}
} // namespace

Command* QVRCommandFactory::createCommand(unsigned short commandType)
{
    // Stripping the pointer from the tag's type gives the class to construct. The caller owns the
    // returned object; an unknown id gives null, after a trace, and has to be checked for.
    Command* command = makeForId<Command*>(
        commandType, [](auto* tag) -> Command* { return new std::remove_pointer_t<decltype(tag)>(); });
    if (command == nullptr)
        TRACE(kPriority_Medium | kCategory_Network, "QVRCommandFactory::CreateCommand - failed - %d",
              int(commandType));
    return command;
}

std::shared_ptr<Command> QVRCommandFactory::createSharedCommand(unsigned short commandType)
{
    // Made as the concrete class and then converted, so the shared_ptr destroys the object as the
    // class it was created with.
    auto command = makeForId<std::shared_ptr<Command>>(
        commandType,
        [](auto* tag) -> std::shared_ptr<Command>
        { return std::make_shared<std::remove_pointer_t<decltype(tag)>>(); });
    if (command == nullptr)
        TRACE(kPriority_Medium | kCategory_Basic, "QVRCommandFactory::CreateCommand - failed - %d",
              int(commandType));
    return command;
}

bool QVRCommandFactory::isKnownCommandType(unsigned short commandType)
{
    // Builds no command, so an id can be tested without an allocation or the trace that a failed
    // creation writes.
    return makeForId<bool>(commandType, [](auto*) { return true; });
}

bool QVRCommandFactory::isMeterData(unsigned short commandType) const
{
    // True for UpdateMeterData alone; SendMeterData has its own id and gives false.
    return commandType == UpdateMeterData::kCommandType;
}
