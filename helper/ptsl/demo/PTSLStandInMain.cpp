// A stand-in PTSL peer for trying the helper without Pro Tools. It serves a small session
// and takes commands on standard input, one per line:
//   rename <index> <name>     colour <index> <#AARRGGBB>     tracks <count>
//   rate <hertz>              timecode <0..18>               start-time <HH:MM:SS:FF.ss>
//   close | open              delay <ms>                     stop | start | quit
// The address to listen on is the first argument (default 127.0.0.1:31416).
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "foundation/ProgramFront.h"
#include "helper/ptsl/StandInPTSLServer.h"

namespace
{
// The index is the 1-based track number, and both the id and the colour are derived from it, so
// the same index gives the same track each time. The id ends in eight hex digits: track 10 ends in
// 0000000a. Colours repeat every four tracks: track 1 takes the second entry, track 4 the first.
ptsl::Track makeTrack(int index)
{
    static const char* const colours[] = {"#ffbc1e0d", "#ff2a2a2a", "#ff1e8cbc", "#ff3cbc1e"};
    ptsl::Track track;
    track.name = "Audio " + std::to_string(index);
    char id[64];
    std::snprintf(id, sizeof(id), "{00000000-2a000000-d4cbe0df-%08x}", static_cast<unsigned>(index));
    track.id = id;
    track.index = index;
    track.color = colours[index % 4];
    return track;
}

// Rebuilds the whole list, so earlier renames and colour changes are lost even when the count
// stays the same. Zero leaves a session without tracks.
void setTrackCount(ptsl::StandInPTSLServer::Session& session, int count)
{
    session.tracks.clear();
    for (int i = 1; i <= count; ++i)
        session.tracks.push_back(makeTrack(i));
}
} // namespace

int main(int argc, char** argv)
{
    qvr::ProgramDescription program;
    program.command = "tessel_ptsl_standin";
    program.name = "tessel_ptsl_standin";
    program.version = "3.0.5";
    program.help =
        "A stand-in PTSL peer for trying the helper without Pro Tools: serves a small session and\n"
        "takes commands on standard input, one per line.\n"
        "\n"
        "Usage: tessel_ptsl_standin [<address>:<port>]   (default 127.0.0.1:31416)\n"
        "       tessel_ptsl_standin --help | --version\n"
        "\n"
        "Commands: rename <index> <name>, colour <index> <#AARRGGBB>, tracks <count>,\n"
        "rate <hertz>, timecode <0..18>, start-time <HH:MM:SS:FF.ss>, close, open,\n"
        "delay <ms>, stop, start, quit.\n";
    // A value here is the exit status: the program ends before it listens or reads any command.
    if (const auto status = qvr::answerBeforeStart(argc, argv, program, std::cout, std::cerr))
        return *status;
    // Kept for the whole run because "start" listens on this same text again. With port 0 that may
    // pick another port than the first time.
    const std::string address = argc > 1 ? argv[1] : "127.0.0.1:31416";
    ptsl::StandInPTSLServer server;
    ptsl::StandInPTSLServer::Session session;
    setTrackCount(session, 4);
    server.setSession(session);
    if (!server.start(address))
    {
        std::cerr << "cannot listen on " << address << "\n";
        return 1;
    }
    std::cout << "listening " << server.address() << std::endl;

    std::string line;
    while (std::getline(std::cin, line))
    {
        std::istringstream in(line);
        std::string command;
        in >> command;
        // A copy: the branches below edit it, and it goes back whole at the end of the round. A
        // command that is not done skips that step, so the server's session stays as it was.
        auto s = server.getSession();
        int number = 0;
        if (command == "quit")
            break;
        bool known = true;
        // A missing or out-of-range number makes its condition false, and the chain runs on to the
        // last branch: "tracks 5000" ends as not done, while a blank line counts as done.
        if (command == "stop")
            server.stop();
        else if (command == "start")
            known = server.start(address);
        else if (command == "close" || command == "open")
            s.open = command == "open";
        else if (command == "tracks" && in >> number && number >= 0 && number <= 4096)
            setTrackCount(s, number);
        else if ((command == "rename" || command == "colour") && in >> number && number >= 1 &&
                 number <= static_cast<int>(s.tracks.size()))
        {
            // Takes the rest of the line, so names may hold spaces: "rename 2 Lead Vox" names the
            // second track "Lead Vox".
            std::string value;
            std::getline(in >> std::ws, value);
            (command == "rename" ? s.tracks[number - 1].name : s.tracks[number - 1].color) = value;
        }
        else if (command == "rate" && in >> number)
            s.sampleRate = number;
        else if (command == "timecode" && in >> number)
            s.timeCodeRate = number;
        else if (command == "start-time")
            in >> s.startTime;
        else if (command == "delay" && in >> number && number >= 0)
            server.setAnswerDelay(std::chrono::milliseconds(number));
        else
            known = command.empty();
        if (!known)
        {
            std::cout << "not done: " << line << std::endl;
            continue;
        }
        server.setSession(s);
        std::cout << "ok" << std::endl;
    }
    // Reached by "quit" and by the end of standard input alike.
    server.stop();
    return 0;
}
