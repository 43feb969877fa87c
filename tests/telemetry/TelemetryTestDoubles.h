/*
 * Records what telemetry code hands to its logger and sinks, for tests to compare afterwards.
 * RecordingLogger keeps texts in two lists; RecordingSink passes each event to a Journal held by
 * shared pointer. Both stores are guarded by a mutex and give out copies, since a worker thread
 * may still be writing while a test reads.
 */
#pragma once

#include "Telemetry.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace TelemetryTest {

// Keeps every text it is given; safe for several threads.
class RecordingLogger : public Telemetry::Logger
{
public:
    explicit RecordingLogger(Telemetry::LogFilter f = Telemetry::LogAll{false}) : Logger(std::move(f)) {}

    void logError(std::string_view text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Stored as a string of its own, because the viewed text may be gone after the call.
        errors.emplace_back(text);
    }
    void logInfo(std::string_view text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        infos.emplace_back(text);
    }

    std::vector<std::string> errorLines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return errors;
    }
    std::vector<std::string> infoLines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return infos;
    }

private:
    std::mutex mutex;
    std::vector<std::string> errors;
    std::vector<std::string> infos;
};

struct Received
{
    Telemetry::Event event;
    std::vector<Telemetry::Property> properties;
    std::chrono::steady_clock::time_point at; // as the tracer reads the time (Tracer.h)
};

// What a RecordingSink saw; lives apart from the sink so a test can watch it
// after the sink is gone.
class Journal
{
public:
    void add(const Telemetry::Event& event, const std::vector<Telemetry::Property>& properties)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Counted even when the entry is not kept, so count and waitFor still work with
            // keepAtMost at 0.
            ++total;
            if (entries.size() < keepAtMost)
                entries.push_back(Received{event, properties, Telemetry::tracerNow()});
        }
        // Notifies after the lock is released, so a woken waiter can take the mutex at once.
        changed.notify_all();
    }

    std::vector<Received> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }

    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return total;
    }

    // True when at least n events arrived within the timeout.
    bool waitFor(std::size_t n, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested under the lock before waiting, so events that came earlier count
        // and spurious wake-ups do not end the wait.
        return changed.wait_for(lock, timeout, [&] { return total >= n; });
    }

    // Not guarded when a test assigns it, so set it before events can arrive from another thread.
    std::size_t keepAtMost = 100000;

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Received> entries;
    std::size_t total = 0;
};

class RecordingSink : public Telemetry::Sink
{
public:
    // The default journal is made anew for each call, so sinks share one only when it is passed
    // in.
    explicit RecordingSink(std::shared_ptr<Journal> j = std::make_shared<Journal>(), std::string n = "RecordingSink",
                           Telemetry::FeatureSet f = {}, bool a = true)
        : journal(std::move(j)), sinkName(std::move(n)), features(std::move(f)), answer(a)
    {
    }

    bool send(const Telemetry::Event& event, const std::vector<Telemetry::Property>& properties) override
    {
        // If this throws, the exception leaves send and the event is not recorded.
        if (onSend)
            onSend(event, properties);
        journal->add(event, properties);
        // A false answer reports a refusal to the caller, yet the event is already in the journal.
        return answer;
    }
    std::string name() const override { return sinkName; }
    Telemetry::FeatureSet supportedFeatures() const override { return features; }

    std::shared_ptr<Journal> journal;
    std::string sinkName;
    Telemetry::FeatureSet features;
    bool answer;
    // Runs before the event is recorded; set before the sink is shared.
    std::function<void(const Telemetry::Event&, const std::vector<Telemetry::Property>&)> onSend;
};

inline Telemetry::Property stringProperty(std::string name, std::string value, std::uint32_t flags = 0)
{
    return Telemetry::Property{std::move(name), Telemetry::PropertyValue{std::move(value)}, flags};
}

inline std::string text(const Telemetry::Property& property)
{
    return Telemetry::valueToString(property.value);
}

} // namespace TelemetryTest
