// The analytics-library sink over the procedural loader, with the stand-in
// library of this program's folder loaded once for the whole program, and a
// context built by the factory carrying events to it.
#include "Telemetry.h"
#include "TallyportRecord.h"
#include "TelemetryTestDoubles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace Telemetry;
using tallytest::AnsiBinDir;
using tallytest::ScopedEnvironment;
using tallytest::TallyportCall;
using tallytest::TallyportRecording;
using TelemetryTest::RecordingLogger;
using TelemetryTest::stringProperty;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// GoogleTest builds a new fixture object for each test, so the recording and the sink are fresh
// every time, while the loaded library is shared by the whole suite.
class AnalyticsSinkTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadAnalyticsLibrary(AnsiBinDir().c_str(), 1)); }

    // Keeps only calls to the export the sink sends through. Tests that expect no call whatsoever
    // look at recording.calls() instead, so that a call to another export would show too.
    std::vector<TallyportCall> Sent() const
    {
        return tallytest::CallsTo(recording.calls(), {"OrvAnalyticsLogEventWithProperties"});
    }

    // Declared before the sink, so it is constructed first and destroyed last.
    TallyportRecording recording;
    OrvAnalyticsSink sink;
};

// The default payload and empty metadata keep the event free of feature needs of its own; only the
// properties and flags vary between tests.
Event Plain(std::string category, std::string name, std::uint32_t flags = 0)
{
    return Event{std::move(category), std::move(name), Payload{}, flags, {}};
}

} // namespace

TEST_F(AnalyticsSinkTest, NameAndFeatures)
{
    EXPECT_EQ(sink.name(), "OrvAnalyticsSink");
    EXPECT_EQ(sink.name(), OrvAnalyticsSinkName);
    // Code 6 is the one that non-zero property flags need. No payload code is in the set.
    EXPECT_EQ(sink.supportedFeatures(), FeatureSet{6});
    // The sink calls through a replaceable function pointer; this pins its initial target, the
    // forwarder to the loaded library.
    EXPECT_EQ(AnalyticsSinkLogEventWithProperties, &AnalyticsLogEventWithProperties);
}

TEST_F(AnalyticsSinkTest, SendsCategoryNameLabelAndTheNonEmptyPairs)
{
    int calls = 0;
    const std::vector<Property> properties = {
        stringProperty("a", "1"),
        stringProperty("empty", ""),
        stringProperty("label", "first label"),
        Property{"counted", PropertyFunction{[&calls] { return "call " + std::to_string(++calls); }}, 0},
        stringProperty("label", "second label"),
        stringProperty("Label", "ordinary"),
        // Only the whole name is the label: neither a longer name that
        // begins with it nor a name it begins with.
        stringProperty("labelled", "longer"),
        stringProperty("lab", "shorter"),
        stringProperty("label", ""),
    };
    EXPECT_TRUE(sink.send(Plain("Orvanta.Panorel", "Viewer.Decision", 0), properties));
    // One rendering serves both the test for emptiness and the pair itself. Rendering twice would
    // run the function again and send "call 2".
    EXPECT_EQ(calls, 1);

    const std::vector<TallyportCall> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const TallyportCall& call = sent[0];
    EXPECT_EQ(call.text("module"), "Tallyport.dll");
    EXPECT_EQ(call.text("category"), "Orvanta.Panorel");
    EXPECT_EQ(call.text("name"), "Viewer.Decision");
    EXPECT_EQ(call.text("label"), "second label") << "a later label replaces an earlier one; an empty one is skipped";
    EXPECT_EQ(call.number("value"), 1);
    // Nine properties go in: three named exactly "label" are taken out and one other is empty,
    // which leaves five pairs in their given order.
    EXPECT_EQ(call.number("pairCount"), 5);
    EXPECT_EQ(call.pairs("pair"), (Pairs{{"a", "1"},
                                         {"counted", "call 1"},
                                         {"Label", "ordinary"},
                                         {"labelled", "longer"},
                                         {"lab", "shorter"}}));
    // A pair is two 8-byte pointers, so five pairs take 5 * 16 = 80 bytes.
    EXPECT_EQ(call.bytes("pair.bytes").size(), 80u);
    // The flag is the reverse of the event flags: 1 when they are zero, 0 otherwise, as the next
    // test shows with flags 4.
    EXPECT_EQ(call.number("flag"), 1) << "event flags 0";
}

TEST_F(AnalyticsSinkTest, NoPairsNoLabelAndNonZeroEventFlags)
{
    EXPECT_TRUE(sink.send(Plain("", "n", 4), {stringProperty("label", ""), stringProperty("x", "")}));
    const std::vector<TallyportCall> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text("category"), "");
    // With no label left the library gets a null pointer, whereas the empty category above arrives
    // as an empty text.
    EXPECT_EQ(sent[0].text("label"), std::nullopt);
    // With nothing to send, the pairs pointer is null as well, not the address of an empty array.
    EXPECT_EQ(sent[0].pointer("pairs"), 0u);
    EXPECT_EQ(sent[0].number("pairCount"), 0);
    EXPECT_EQ(sent[0].number("flag"), 0);
}

TEST_F(AnalyticsSinkTest, AnOmittedEventIsTakenWithoutACall)
{
    bool laterCalled = false;
    const std::vector<Property> properties = {
        stringProperty("a", "1"), stringProperty("required", "", 1),
        Property{"later", PropertyFunction{[&] { laterCalled = true; return std::string("x"); }}, 1}};
    // True means the event was dealt with: leaving it out by its own rule is not a failure to
    // deliver.
    EXPECT_TRUE(sink.send(Plain("c", "n"), properties));
    EXPECT_TRUE(recording.calls().empty());
    EXPECT_FALSE(laterCalled);
}

TEST_F(AnalyticsSinkTest, OnlyAnAnswerOfOneIsSuccess)
{
    struct Row
    {
        const wchar_t* answer;
        bool result;
    };
    for (const Row& row : {Row{L"1", true}, Row{L"0", false}, Row{L"2", false}, Row{L"-1", false}})
    {
        // Sets the answer of this one export for a single pass of the loop; the object goes out of
        // scope before the next row sets its own.
        ScopedEnvironment answer(L"TALLYPORT_ANSWER_OrvAnalyticsLogEventWithProperties", row.answer);
        EXPECT_EQ(sink.send(Plain("c", "n"), {stringProperty("a", "1")}), row.result) << qztest::Utf8(row.answer);
    }
    // All four rows reached the library, so the false results come from its answers and not from
    // calls that were skipped. Values such as 2 and -1 show that non-zero alone is not success.
    EXPECT_EQ(Sent().size(), 4u);
}

TEST_F(AnalyticsSinkTest, RenderingFailuresPassToTheCaller)
{
    // The property is not required, so the omission check does not render it; the empty function
    // throws while the pairs are being built, before the library is called.
    EXPECT_THROW(sink.send(Plain("c", "n"), {Property{"f", PropertyFunction{}, 0}}), std::bad_function_call);
    EXPECT_TRUE(recording.calls().empty());
}

TEST_F(AnalyticsSinkTest, ForwardersReachTheirExports)
{
    // Only the address of this variable matters: the tests below compare recorded pointers with
    // it.
    int value = 0;
    EXPECT_EQ(AnalyticsSetProperty(&value, 3), 1);
    EXPECT_EQ(AnalyticsSetCustomDimension(&value, nullptr), 1);
    EXPECT_EQ(AnalyticsLogEvent(&value, nullptr, &value, -4), 1);
    EXPECT_EQ(AnalyticsLogEventSynchronous(nullptr, &value, nullptr, 5), 1);
    EXPECT_EQ(AnalyticsLogEventWithKvz(&value, &value, &value, 6, nullptr), 1);
    EXPECT_EQ(AnalyticsDecodeKVZToken(&value, &value, 7), 1);
    AnalyticsGetCustomerIdFromKVZToken(&value, nullptr, 8);
    {
        // An answer other than the usual 1 shows that the library's number is passed through.
        ScopedEnvironment answer(L"TALLYPORT_ANSWER_OrvAnalyticsGetCachedZubConnectivity", L"9");
        EXPECT_EQ(AnalyticsGetCachedZubConnectivity(), 9);
    }
    const std::vector<TallyportCall> calls = recording.calls();
    std::vector<std::string> names;
    for (const TallyportCall& call : calls)
        names.push_back(call.exportName);
    // The names are compared in call order. Two of the exports lack the prefix that the others
    // carry, so an export name cannot be derived from its forwarder's name by one rule.
    EXPECT_EQ(names, (std::vector<std::string>{"OrvAnalyticsSetProperty", "OrvAnalyticsSetCustomDimension",
                                                "OrvAnalyticsLogEvent", "OrvAnalyticsLogEventSynchronous",
                                                "OrvAnalyticsLogEventWithKvz", "DecodeKVZToken",
                                                "GetCustomerIdFromKVZToken", "OrvAnalyticsGetCachedZubConnectivity"}));
    // Stops the test here if a call is missing, since the checks below index the vector.
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[0].number("value"), 3);
    EXPECT_EQ(calls[0].pointer("a"), reinterpret_cast<std::uintptr_t>(&value));
    EXPECT_EQ(calls[1].pointer("b"), 0u);
    EXPECT_EQ(calls[2].number("value"), -4);
    EXPECT_EQ(calls[3].number("value"), 5);
    EXPECT_EQ(calls[4].number("value"), 6);
    EXPECT_EQ(calls[5].number("size"), 7);
    EXPECT_EQ(calls[6].number("size"), 8);
    // This export records no answer, which is why its forwarder is called above without a check on
    // a result.
    EXPECT_FALSE(calls[6].has("answer"));
}

TEST_F(AnalyticsSinkTest, AnalyticsContextCarriesAnEventToTheLibrary)
{
    auto logger = std::make_shared<RecordingLogger>(LogAll{true});
    std::unique_ptr<Context> context = makeAnalyticsContext("Orvanta.Panorel", false, logger);
    ASSERT_NE(context, nullptr);
    // A property set on the context goes with the events sent later and comes before their own, as
    // the pairs below show.
    context->setProperty("session", PropertyValue{std::string("s-1")}, 0);
    EXPECT_TRUE(context->sendPlainEvent("Viewer.Started", {stringProperty("label", "current"), stringProperty("ms", "42")}, 0));

    const std::vector<TallyportCall> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text("category"), "Orvanta.Panorel");
    EXPECT_EQ(sent[0].text("name"), "Viewer.Started");
    EXPECT_EQ(sent[0].text("label"), "current");
    EXPECT_EQ(sent[0].pairs("pair"), (Pairs{{"session", "s-1"}, {"ms", "42"}}));
    // The given logger serves the wrapping sink; the context logs nothing.
    EXPECT_EQ(logger->infoLines(), std::vector<std::string>{"OrvAnalyticsSink has received an event"});
    EXPECT_TRUE(logger->errorLines().empty());

    // A refusal shows on the wrapper's logger and in the answer.
    ScopedEnvironment refuse(L"TALLYPORT_ANSWER", L"0");
    EXPECT_FALSE(context->sendPlainEvent("Viewer.Started", {}, 0));
    EXPECT_EQ(logger->errorLines(),
              std::vector<std::string>{"OrvAnalyticsSink was not able to accept the telemetry event"});
}

TEST_F(AnalyticsSinkTest, AnalyticsContextWithTheLocalFile)
{
    qztest::ScratchFolder temp;
    // Must be set before the context is made, because the debug file's path is settled and logged
    // during construction. The folder is declared first, so it outlives both this setting and the
    // context.
    ScopedEnvironment tmp(L"TMP", temp.path());
    auto logger = std::make_shared<RecordingLogger>(LogAll{true});
    std::unique_ptr<Context> context = makeAnalyticsContext("ctx", true, logger);
    EXPECT_EQ(logger->infoLines(), std::vector<std::string>{"LocalFileSink: Writing debug to: " +
                                                            tallytest::Ansi(temp.path()) + "\\/KUATelemetryDebug.txt"});
    EXPECT_TRUE(context->sendPlainEvent("e", {stringProperty("k", "v")}, 0));
    // The local file is an addition: the library still receives the event.
    EXPECT_EQ(Sent().size(), 1u);
    std::string file;
    ASSERT_TRUE(qztest::ReadWholeFile(temp.file(L"KUATelemetryDebug.txt"), file));
    // Context name, event name and each property as "key value" stand on lines of their own, each
    // ended by CR LF.
    EXPECT_EQ(file, "ctx\r\ne\r\nk v\r\n");
    // One line is the path from construction, and the event added one more.
    EXPECT_EQ(logger->infoLines().size(), 2u) << "the path is logged once, at construction";
}
