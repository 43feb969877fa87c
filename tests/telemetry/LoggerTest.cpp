/*
 * Pins down which events a log filter lets through and the exact text written for a handled event.
 * The table tests give each row its own RecordingLogger, so no row sees lines left by another. One
 * event, the heartbeat QYX_TRACER/TRACER_MSG, gets past the filters that would refuse it by
 * category, and counts as logged with properties, which is why rows for it recur.
 */
#include "TelemetryTestDoubles.h"

#include <gtest/gtest.h>

using namespace Telemetry;
using TelemetryTest::RecordingLogger;

namespace {

// Payload, flags and metadata stay empty, so only category and name can decide a filter's answer.
Event event(std::string category, std::string name)
{
    return Event{std::move(category), std::move(name), Payload{}, 0, {}};
}

// Both parts must match exactly: TRACER_MSG2 and a lower-case category are refused below.
const Event tracerEvent = event("QYX_TRACER", "TRACER_MSG");

} // namespace

TEST(LogFilterTest, DecidesWhichEventsPass)
{
    struct Case
    {
        const char* what;
        LogFilter filter;
        Event event;
        bool logs;
        // Expected answer of shouldLogProperties, which is also false for an event that does not
        // pass at all.
        bool withProperties;
    };
    const Case cases[] = {
        {"none", LogNone{}, event("A", "n"), false, false},
        {"none lets the heartbeat through", LogNone{}, tracerEvent, true, true},
        {"category match", LogCategory{"A", true}, event("A", "anything"), true, true},
        {"category, other name", LogCategory{"A", false}, event("A", "other"), true, false},
        {"category is case-sensitive", LogCategory{"A", true}, event("a", "n"), false, false},
        {"category and name", LogCategoryAndName{"A", "n", true}, event("A", "n"), true, true},
        {"category and other name", LogCategoryAndName{"A", "n", true}, event("A", "m"), false, false},
        {"category and name, other category", LogCategoryAndName{"A", "n", true}, event("B", "n"), false, false},
        {"all", LogAll{false}, event("x", "y"), true, false},
        {"all with properties", LogAll{true}, event("x", "y"), true, true},
        {"heartbeat counts as with properties", LogAll{false}, tracerEvent, true, true},
        {"heartbeat passes a foreign category", LogCategory{"B", false}, tracerEvent, true, true},
        {"only the exact heartbeat", LogNone{}, event("QYX_TRACER", "TRACER_MSG2"), false, false},
    };
    for (const Case& c : cases)
    {
        RecordingLogger logger(c.filter);
        EXPECT_EQ(logger.shouldLog(c.event), c.logs) << c.what;
        EXPECT_EQ(logger.shouldLogProperties(c.event), c.withProperties) << c.what;
    }
    EXPECT_TRUE(isTracerEvent(tracerEvent));
    EXPECT_FALSE(isTracerEvent(event("qyx_tracer", "TRACER_MSG")));
}

TEST(LogEventTest, ExactLines)
{
    const std::vector<PropertyLine> pairs{{"a", "1"}, {"b", "2"}};
    struct Case
    {
        const char* what;
        LogFilter filter;
        Event event;
        std::vector<PropertyLine> pairs;
        std::string line;
    };
    // The colon depends on two things: properties must be wanted and at least one pair given. Each
    // pair then adds a newline, a tab and its text, with no newline at the end.
    const Case cases[] = {
        {"no properties wanted", LogAll{false}, event("c", "n"), pairs, "Telemetry event c/n has been handled by h"},
        {"properties", LogAll{true}, event("c", "n"), pairs,
         "Telemetry event c/n has been handled by h:\n\ta: 1\n\tb: 2"},
        {"properties wanted, none given", LogAll{true}, event("c", "n"), {}, "Telemetry event c/n has been handled by h"},
        {"empty category keeps the slash", LogAll{false}, event("", "Feature.AppExperience.Panorel"), {},
         "Telemetry event /Feature.AppExperience.Panorel has been handled by h"},
        {"heartbeat under LogNone", LogNone{}, tracerEvent, {{"k", "v"}},
         "Telemetry event QYX_TRACER/TRACER_MSG has been handled by h:\n\tk: v"},
    };
    for (const Case& c : cases)
    {
        RecordingLogger logger(c.filter);
        logger.logEvent(c.event, "h", c.pairs);
        // Comparing the whole vector also proves that an event makes a single logInfo call, with
        // its properties inside that one text.
        EXPECT_EQ(logger.infoLines(), std::vector<std::string>{c.line}) << c.what;
        EXPECT_TRUE(logger.errorLines().empty());
    }
}

TEST(LogEventTest, FilteredEventWritesNothing)
{
    RecordingLogger logger(LogCategory{"A", true});
    logger.logEvent(event("B", "n"), "h", {{"a", "1"}});
    EXPECT_TRUE(logger.infoLines().empty());
}

TEST(LogEventTest, PropertyLineFormat)
{
    EXPECT_EQ(formatPropertyLine({"key", "value"}), "key: value");
    // The separator stays even when both sides are empty, leaving two characters.
    EXPECT_EQ(formatPropertyLine({"", ""}), ": ");
}

TEST(NullLoggerTest, DiscardsEverything)
{
    std::shared_ptr<Logger> logger = makeNullLogger();
    ASSERT_NE(logger, nullptr);
    EXPECT_TRUE(std::holds_alternative<LogNone>(logger->filter));
    // The heartbeat passes LogNone, so the filter alone would not silence it. These three calls
    // only have to return without throwing.
    logger->logEvent(tracerEvent, "h", {{"a", "b"}});
    logger->logError("e");
    logger->logInfo("i");
    EXPECT_FALSE(logger->shouldLog(event("c", "n")));
    EXPECT_NE(dynamic_cast<NullLogger*>(logger.get()), nullptr);
}
