// Child program of the device-identifier tests: runs under the test's debugger
// loop and makes the calls of one case, so the test sees exactly what reaches
// the debugger. Results go to standard output as "result=<text>" lines.
//   device_id_probe CASE
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "DeviceIdGenerator.h"
#include "DeviceIdTestSupport.h"
#include "HashUtility.h"

using OrvantaUtility::DeviceIdGenerator;
using OrvantaUtility::DeviceIdSources;
using OrvantaUtility::HashUtility;

namespace {

void Result(const std::string& text)
{
    std::printf("result=%s\n", text.c_str());
    std::fflush(stdout);
}

std::string Empty()
{
    return "";
}
[[noreturn]] std::string ThrowStandard()
{
    throw std::runtime_error("disk gone");
}
[[noreturn]] std::string ThrowOther()
{
    throw 42;
}

struct HashFailureCase
{
    const char* name;
    devidtest::FailingHashCall call;
};

const HashFailureCase kHashFailures[] = {
    {"hash-fail-open", devidtest::FailingHashCall::OpenAlgorithmProvider},
    {"hash-fail-object-length", devidtest::FailingHashCall::ObjectLength},
    {"hash-fail-hash-length", devidtest::FailingHashCall::HashLength},
    {"hash-fail-create", devidtest::FailingHashCall::CreateHash},
    {"hash-fail-data", devidtest::FailingHashCall::HashData},
    {"hash-fail-finish", devidtest::FailingHashCall::FinishHash},
};

bool Run(const char* name)
{
    for (const HashFailureCase& c : kHashFailures) {
        if (std::strcmp(name, c.name) == 0) {
            const devidtest::FailingHash failing(c.call);
            Result(HashUtility::calculateSha256HashString("abc"));
            return true;
        }
    }

    if (std::strcmp(name, "real-sources") == 0) {
        Result(DeviceIdGenerator::getUserName());
        Result(DeviceIdGenerator::getDiskSerialNumber());
        Result(DeviceIdGenerator::getBiosSerialNumber());
    } else if (std::strcmp(name, "real-id") == 0) {
        Result(DeviceIdGenerator::createClientID());
    } else if (std::strcmp(name, "id-fixed-sources") == 0) {
        const devidtest::FixedSources sources({"alice", "  WD-123 ", "ABC"});
        Result(DeviceIdGenerator::createClientID());
    } else if (std::strcmp(name, "id-hash-fail") == 0) {
        const devidtest::FixedSources sources({"", "", ""});
        const devidtest::FailingHash failing(devidtest::FailingHashCall::OpenAlgorithmProvider);
        Result(DeviceIdGenerator::createClientID());
    } else if (std::strcmp(name, "id-throws-standard") == 0) {
        const DeviceIdSources table = {&Empty, &ThrowStandard, &Empty};
        const devidtest::FixedSources sources(table);
        Result(DeviceIdGenerator::createClientID());
    } else if (std::strcmp(name, "id-throws-other") == 0) {
        const DeviceIdSources table = {&ThrowOther, &Empty, &Empty};
        const devidtest::FixedSources sources(table);
        Result(DeviceIdGenerator::createClientID());
    } else if (std::strcmp(name, "fold-63") == 0) {
        Result(DeviceIdGenerator::getDeviceIdFromHashString(std::string(63, 'a')));
    } else if (std::strcmp(name, "uuid-31-33") == 0) {
        Result(DeviceIdGenerator::getUuid4FromString(std::string(31, 'a')));
        Result(DeviceIdGenerator::getUuid4FromString(std::string(33, 'a')));
    } else {
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        return 2;
    }
    return Run(argv[1]) ? 0 : 3;
}
