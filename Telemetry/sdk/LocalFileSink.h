#pragma once

// Appends every event as plain text to a debug file, opened anew (shared with
// other readers and writers) for each event.

#include "Logger.h"
#include "Sink.h"

#include <memory>
#include <string>

namespace Telemetry {

class LocalFileSink : public Sink
{
public:
    // Logs "LocalFileSink: Writing debug to: " + path. logger must not be empty.
    LocalFileSink(std::shared_ptr<Logger> logger, const std::string& filePath);
    ~LocalFileSink() override;

    // Category (flushed), name, then "name value" per property, each on a
    // line of its own; first "This event shall be omitted---" when the event
    // is to be omitted. False, with an error line, when the file cannot be
    // opened.
    bool send(const Event& event, const std::vector<Property>& properties) override;
    std::string name() const override;

    // The temporary folder, as the system gives it, followed directly by
    // "/KUATelemetryDebug.txt". Throws std::filesystem::filesystem_error when
    // there is no temporary folder.
    static std::string debugFilePath();

private:
    std::string filePath; // 8-bit text in the file system's code page
    std::shared_ptr<Logger> logger;
};

} // namespace Telemetry
