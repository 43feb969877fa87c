#include "ConnectionLeases.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>

namespace OrvantaUtility {
namespace {

// A time as the lease files and the comparison write it: "YYYY-MM-DD HH:MM:SS".
std::string FormatTime(const std::tm& time)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.tm_year + 1900, time.tm_mon + 1,
                  time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    return text;
}

std::string CurrentUtcTime()
{
    const __time64_t now = _time64(nullptr);
    std::tm broken{};
    if (_gmtime64_s(&broken, &now) != 0) {
        return {};
    }
    return FormatTime(broken);
}

// The lease end time of the joined text of a lease file; false when the text
// holds none.
bool LeaseEndTime(const std::string& text, std::string& endTime)
{
    // The label in double quotes, a colon and an opening double quote come
    // before the time.
    const std::size_t label = text.find("validTo");
    if (label == std::string::npos || label + 10 > text.size()) {
        return false;
    }
    endTime = text.substr(label + 10, 19);
    std::replace(endTime.begin(), endTime.end(), 'T', ' ');
    // A time that parses but leaves text behind is written back in full form.
    std::istringstream in(endTime);
    in.imbue(std::locale::classic());
    std::tm parsed{};
    in >> std::get_time(&parsed, "%Y-%m-%d %H:%M:%S");
    if (!in.fail() && !in.eof() && in.peek() != std::char_traits<char>::eof()) {
        endTime = FormatTime(parsed);
    }
    return true;
}

} // namespace

bool ConnectionLeaseHasExpired(const std::string& path)
{
    try {
        std::fstream file(path, std::ios_base::in | std::ios_base::out);
        if (!file.is_open()) {
            return false;
        }
        std::string text;
        std::string line;
        while (std::getline(file, line)) {
            text += line;
        }
        std::string endTime;
        if (!LeaseEndTime(text, endTime)) {
            return false;
        }
        return std::strcmp(endTime.c_str(), CurrentUtcTime().c_str()) < 0;
    } catch (const std::exception&) {
        // Too large to hold, say: counted, not expired.
        return false;
    }
}

} // namespace OrvantaUtility
