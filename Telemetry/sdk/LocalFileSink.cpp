#include "LocalFileSink.h"

#include "FileSystemText.h"

#include <filesystem>
#include <fstream>
#include <ostream>

namespace Telemetry {

LocalFileSink::LocalFileSink(std::shared_ptr<Logger> logger_, const std::string& filePath_)
    : filePath(filePath_), logger(std::move(logger_))
{
    logger->logInfo("LocalFileSink: Writing debug to: " + filePath);
}

LocalFileSink::~LocalFileSink() = default;

bool LocalFileSink::send(const Event& event, const std::vector<Property>& properties)
{
    // Opened through the file functions' own code page, so the path means
    // what it meant when it was narrowed; the C runtime opens files shared.
    std::ofstream file(std::filesystem::path(WidenFileSystemText(filePath)), std::ios::out | std::ios::app);
    if (!file.is_open())
    {
        logger->logError("LocalFileSink: Error in opening file: " + filePath);
        return false;
    }

    if (shouldOmitEvent(properties))
        file << "This event shall be omitted---" << '\n';
    file << event.category << std::endl;
    file << event.name << '\n';
    for (const Property& property : properties)
        file << property.name << ' ' << valueToString(property.value) << '\n';
    return true;
}

std::string LocalFileSink::name() const
{
    return "LocalFileSink";
}

std::string LocalFileSink::debugFilePath()
{
    return NarrowFileSystemText(std::filesystem::temp_directory_path().native()) + "/KUATelemetryDebug.txt";
}

} // namespace Telemetry
