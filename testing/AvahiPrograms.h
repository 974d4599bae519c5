#pragma once

// Runs the avahi command-line clients (avahi-utils) from tests in the private test network:
// publishing a service by hand and reading what the daemon knows.

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "testing/ChildProgram.h"

namespace dnssd_test
{
inline bool haveProgram(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// An avahi client program started with its arguments (the first is the program, looked up in
// PATH) and ended with SIGTERM, so it withdraws what it published, when this goes.
class ChildProgram
{
public:
    explicit ChildProgram(const std::vector<std::string>& args) : program_(args.front(), options(args)) {}
    ~ChildProgram() { stop(); }

    bool started() const { return program_.started(); }
    void stop() { program_.terminate(); }

private:
    static testing_support::ChildProgram::Options options(const std::vector<std::string>& args)
    {
        testing_support::ChildProgram::Options out;
        out.arguments.assign(args.begin() + 1, args.end());
        return out;
    }

    testing_support::ChildProgram program_;
};

// Standard output of a shell command line.
inline std::string outputOf(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// One resolved service instance as "avahi-browse -rpt" prints it:
// "=;interface;protocol;name;type;domain;host;address;port;txt".
struct BrowsedRecord
{
    std::string interface;
    std::string protocol; // "IPv4" or "IPv6"
    std::string name;     // as avahi escapes it ("Twin\\032\\0402\\041" for "Twin (2)")
    std::string address;
    std::string port;
    std::string txt; // the quoted strings, e.g. "\"DeviceName=Studio\" \"DeviceID=...\""
    std::string line;

    bool hasTxt(const std::string& keyValue) const
    {
        return txt.find("\"" + keyValue + "\"") != std::string::npos;
    }
};

// Every resolved instance of the service type the daemon lists now. Bounded: avahi-browse
// can wait for ever on a resolve that gets no answer.
inline std::vector<BrowsedRecord> browseResolved(const std::string& type)
{
    std::vector<BrowsedRecord> records;
    std::istringstream lines(outputOf("timeout -k 1 5 avahi-browse -rpt " + type + " 2>/dev/null"));
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind("=;", 0) != 0)
            continue;
        std::vector<std::string> fields;
        size_t start = 2;
        // Nine fields; the last (the TXT strings) keeps whatever separators it holds.
        for (int i = 0; i < 8; ++i)
        {
            const auto end = line.find(';', start);
            if (end == std::string::npos)
                break;
            fields.push_back(line.substr(start, end - start));
            start = end + 1;
        }
        if (fields.size() != 8)
            continue;
        BrowsedRecord record;
        record.interface = fields[0];
        record.protocol = fields[1];
        record.name = fields[2];
        record.address = fields[6];
        record.port = fields[7];
        record.txt = line.substr(start);
        record.line = line;
        records.push_back(record);
    }
    return records;
}

// The resolved IPv4 instances of the type that carry the TXT string "DeviceID=<id>": a test
// knows its own system by its identity, never by a name or type that other tests (or a
// record an ended test left for a moment) share.
inline std::vector<BrowsedRecord> browseResolvedIPv4Of(const std::string& type, const std::string& deviceID)
{
    std::vector<BrowsedRecord> own;
    for (auto& record : browseResolved(type))
        if (record.protocol == "IPv4" && record.hasTxt("DeviceID=" + deviceID))
            own.push_back(std::move(record));
    return own;
}

// All lines, for a failure message.
inline std::string describe(const std::vector<BrowsedRecord>& records)
{
    std::string text;
    for (const auto& record : records)
        text += record.line + "\n";
    return text;
}
} // namespace dnssd_test
