#pragma once

class Command;

// Consumes received commands. The caller keeps ownership and deletes the command afterwards.
class CommandHandler
{
public:
    virtual ~CommandHandler() = default;
    virtual void handleCommand(Command* command) = 0;
};
