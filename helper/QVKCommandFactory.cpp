/*
 * Turns a command id into a new object of its class, raw or shared, or tells whether the id is
 * known. These three questions go through the one switch in makeForId, so an id added there
 * becomes known and creatable both ways at once. The switch hands the caller's generic lambda a
 * typed null pointer, and the lambda takes the class from the pointer's type alone. No state is
 * kept between calls.
 */
#include "helper/QVKCommandFactory.h"

#include <type_traits>

#include "foundation/Trace.h"
#include "helper/QVKCommands.h"

namespace TesselMeterHelper
{
namespace
{
// Calls make with a typed null pointer of the class of the id; the empty result for an
// unknown id.
template <typename Result, typename Make> Result makeForId(unsigned short commandType, Make&& make)
{
    // The null pointers are tags and are never dereferenced. Two classes with the same
    // kCommandType would be duplicate case labels, which do not compile.
    switch (commandType)
    {
    case GetDeviceInfo::kCommandType:
        return make(static_cast<GetDeviceInfo*>(nullptr));
    case UpdateServerDeviceInfo::kCommandType:
        return make(static_cast<UpdateServerDeviceInfo*>(nullptr));
    case UpdateClientDeviceInfo::kCommandType:
        return make(static_cast<UpdateClientDeviceInfo*>(nullptr));
    case GetDocumentInfo::kCommandType:
        return make(static_cast<GetDocumentInfo*>(nullptr));
    case UpdateDocumentInfo::kCommandType:
        return make(static_cast<UpdateDocumentInfo*>(nullptr));
    case DocumentClosed::kCommandType:
        return make(static_cast<DocumentClosed*>(nullptr));
    case UpdateTrackInfo::kCommandType:
        return make(static_cast<UpdateTrackInfo*>(nullptr));
    case GetMarkerButtons::kCommandType:
        return make(static_cast<GetMarkerButtons*>(nullptr));
    case AddMarkerButton::kCommandType:
        return make(static_cast<AddMarkerButton*>(nullptr));
    case RemoveMarkerButton::kCommandType:
        return make(static_cast<RemoveMarkerButton*>(nullptr));
    case ClearMarkerButtons::kCommandType:
        return make(static_cast<ClearMarkerButtons*>(nullptr));
    case RequestSetMarker::kCommandType:
        return make(static_cast<RequestSetMarker*>(nullptr));
    case SystemLatencyCheck::kCommandType:
        return make(static_cast<SystemLatencyCheck*>(nullptr));
    case SystemLatencyCheckResponse::kCommandType:
        return make(static_cast<SystemLatencyCheckResponse*>(nullptr));
    case UpdateTimecode::kCommandType:
        return make(static_cast<UpdateTimecode*>(nullptr));
    default:
        // Value-initialized: a null pointer, an empty shared_ptr or false, depending on what the
        // caller asked for.
        return Result();
    }
}
} // namespace

// The object comes from a plain new and belongs to the caller, who has to delete it; an unknown id
// is traced and gives null.
Command* QVKCommandFactory::createCommand(unsigned short commandType)
{
    // The tag is a pointer, so remove_pointer_t yields the class to construct.
    Command* command = makeForId<Command*>(
        commandType, [](auto* tag) -> Command* { return new std::remove_pointer_t<decltype(tag)>(); });
    if (command == nullptr)
        TRACE(kPriority_Medium | kCategory_Network, "QVKCommandFactory::CreateCommand - failed - %d",
              int(commandType));
    return command;
}

std::shared_ptr<Command> QVKCommandFactory::createSharedCommand(unsigned short commandType)
{
    auto command = makeForId<std::shared_ptr<Command>>(
        commandType,
        [](auto* tag) -> std::shared_ptr<Command>
        { return std::make_shared<std::remove_pointer_t<decltype(tag)>>(); });
    // Empty only for an id the switch does not list.
    if (command == nullptr)
        TRACE(kPriority_Medium | kCategory_Basic, "QVKCommandFactory::CreateCommand - failed - %d",
              int(commandType));
    return command;
}

bool QVKCommandFactory::isKnownCommandType(unsigned short commandType)
{
    // Constructs no command and traces nothing, so an id can be tested before one is created.
    return makeForId<bool>(commandType, [](auto*) { return true; });
}
} // namespace TesselMeterHelper
