// The texts the client-information probe hands to the handler, by case name;
// shared with the test, which works out the parser's messages for them.
#pragma once

#include <string>

namespace clientinfotest {

struct ProbeText
{
    const char* name;
    std::string text;
};

inline const ProbeText kProbeTexts[] = {
    {"empty", ""},
    {"syntax", "{\"clientId\":"},
    {"number-version", "{\"clientId\":\"0f1e2d3c-4b5a-4968-8778-695a4b3c2d1e\",\"version\":3}"},
    {"array", "[\"v3\"]"},
    {"valid", "{\"clientId\":\"0f1e2d3c-4b5a-4968-8778-695a4b3c2d1e\",\"version\":\"v3\"}"},
    {"long-message", "{\"clientId\":\"" + std::string(300, 'x') + "\"" + std::string(300, ' ') + "x"},
};

inline const std::string* ProbeTextNamed(const std::string& name)
{
    for (const ProbeText& t : kProbeTexts) {
        if (name == t.name) {
            return &t.text;
        }
    }
    return nullptr;
}

} // namespace clientinfotest
