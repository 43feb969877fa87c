#include "SlotTable.h"

#include <cstdio>
#include <sstream>

#include "ProbeProtocol.h"

namespace fftest
{
std::string DefaultResult(const SlotRow& row)
{
    if (row.kind == Kind::Text)
        return "status=" + std::to_string(ffprobe::kStatusSentinel) + " len=0 text=";
    return std::to_string(row.fallback);
}

std::string ExpectedCall(const SlotRow& row, const std::string& module)
{
    std::string args;
    std::istringstream items(row.args ? row.args : "");
    std::string item;
    for (int position = 0; std::getline(items, item, ','); ++position)
    {
        if (!args.empty())
            args += ",";
        if (item == "name")
        {
            args += "\"" + qztest::Utf8(ffprobe::Name(row.slot)) + "\"";
        }
        else if (item == "ptr")
        {
            char text[32];
            std::snprintf(text, sizeof(text), "0x%016llx",
                          static_cast<unsigned long long>(
                              reinterpret_cast<std::uintptr_t>(ffprobe::Ptr(row.slot, position))));
            args += text;
        }
        else if (item == "int")
        {
            args += std::to_string(ffprobe::Int(row.slot, position));
        }
        else if (item == "buf")
        {
            args += "buf[zeroed]";
        }
        else
        {
            args += item;
        }
    }
    return "CALL " + module + " " + row.name + "(" + args + ")";
}

std::map<int, SlotOutcome> ParseSlots(const ProbeRun& run)
{
    std::map<int, SlotOutcome> slots;
    int current = -1;
    for (const auto& line : run.lines)
    {
        if (line.compare(0, 5, "SLOT ") == 0)
        {
            current = std::stoi(line.substr(5));
        }
        else if (line.compare(0, 5, "CALL ") == 0)
        {
            if (current >= 0)
                slots[current].calls.push_back(line);
        }
        else if (line.compare(0, 7, "RESULT ") == 0)
        {
            const std::size_t space = line.find(' ', 7);
            const int slot = std::stoi(line.substr(7, space - 7));
            slots[slot].result = space == std::string::npos ? "" : line.substr(space + 1);
            slots[slot].answered = true;
            current = -1;
        }
    }
    return slots;
}
} // namespace fftest
