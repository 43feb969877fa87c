// Local-file, composite and logged sinks, the sink factories, and the JSON
// conversion of property lists.
#include "FileSystemText.h"
#include "Scoped.h"
#include "Telemetry.h"
#include "TallyportRecord.h"
#include "TelemetryTestDoubles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Telemetry;
using tallytest::Ansi;
using tallytest::ScopedEnvironment;
using TelemetryTest::Journal;
using TelemetryTest::RecordingLogger;
using TelemetryTest::RecordingSink;
using TelemetryTest::stringProperty;

namespace {

Event Plain(std::string category, std::string name)
{
    return Event{std::move(category), std::move(name), Payload{}, 0, {}};
}

std::string Read(const std::wstring& path)
{
    std::string bytes;
    EXPECT_TRUE(qztest::ReadWholeFile(path, bytes));
    return bytes;
}

} // namespace

TEST(LocalFileSink, AppendsEachEventAsLines)
{
    qztest::ScratchFolder folder;
    const std::wstring path = folder.file(L"debug.txt");
    auto logger = std::make_shared<RecordingLogger>();
    LocalFileSink sink(logger, Ansi(path));
    EXPECT_EQ(logger->infoLines(), std::vector<std::string>{"LocalFileSink: Writing debug to: " + Ansi(path)});
    EXPECT_EQ(sink.name(), "LocalFileSink");
    EXPECT_TRUE(sink.supportedFeatures().empty());

    EXPECT_TRUE(sink.send(Plain("c", "n"), {stringProperty("a", "1"), stringProperty("b", "x")}));
    EXPECT_EQ(Read(path), "c\r\nn\r\na 1\r\nb x\r\n");

    // Opened anew per event and appended to; an empty category is an empty line.
    EXPECT_TRUE(sink.send(Plain("", "second"), {}));
    EXPECT_EQ(Read(path), "c\r\nn\r\na 1\r\nb x\r\n\r\nsecond\r\n");
    EXPECT_TRUE(logger->errorLines().empty());
}

TEST(LocalFileSink, OmittedEventsAreMarkedAndStillWrittenWhole)
{
    qztest::ScratchFolder folder;
    const std::wstring path = folder.file(L"debug.txt");
    LocalFileSink sink(makeNullLogger(), Ansi(path));
    int calls = 0;
    const std::vector<Property> properties = {
        stringProperty("required", "", 1),
        Property{"counted", PropertyFunction{[&calls] { return std::to_string(++calls); }}, 1},
        stringProperty("z", "last"),
    };
    EXPECT_TRUE(sink.send(Plain("c", "n"), properties));
    EXPECT_EQ(Read(path), "This event shall be omitted---\r\nc\r\nn\r\nrequired \r\ncounted 1\r\nz last\r\n");

    // A required function value is rendered for the test and again for the file.
    std::vector<Property> second = {properties[1]};
    EXPECT_TRUE(sink.send(Plain("c", "n"), second));
    EXPECT_EQ(calls, 3);
}

TEST(LocalFileSink, UnopenableFileGivesTheErrorLineAndFalse)
{
    qztest::ScratchFolder folder;
    const std::string path = Ansi(folder.file(L"no such folder")) + "\\debug.txt";
    auto logger = std::make_shared<RecordingLogger>();
    LocalFileSink sink(logger, path);
    EXPECT_FALSE(sink.send(Plain("c", "n"), {}));
    EXPECT_FALSE(sink.send(Plain("c", "n"), {}));
    EXPECT_EQ(logger->errorLines(), (std::vector<std::string>{"LocalFileSink: Error in opening file: " + path,
                                                              "LocalFileSink: Error in opening file: " + path}));
}

TEST(LocalFileSink, RenderingFailuresPassToTheCaller)
{
    qztest::ScratchFolder folder;
    LocalFileSink sink(makeNullLogger(), Ansi(folder.file(L"debug.txt")));
    EXPECT_THROW(sink.send(Plain("c", "n"), {stringProperty("a", "1"), Property{"f", PropertyFunction{}, 0}}),
                 std::bad_function_call);
    // What was written before the failure stays in the file, up to the
    // failing property's name.
    EXPECT_EQ(Read(folder.file(L"debug.txt")), "c\r\nn\r\na 1\r\nf ");
}

TEST(FileSystemText, FollowsTheCodePageOfTheFileFunctions)
{
    EXPECT_EQ(FileSystemCodePage(), static_cast<unsigned int>(CP_ACP));
    EXPECT_EQ(NarrowFileSystemText(L"caf\u00e9"), Ansi(L"caf\u00e9"));
    EXPECT_EQ(WidenFileSystemText(Ansi(L"caf\u00e9")), L"caf\u00e9");
    SetFileApisToOEM();
    const unsigned int oem = FileSystemCodePage();
    const std::string narrowed = NarrowFileSystemText(L"caf\u00e9");
    SetFileApisToANSI();
    EXPECT_EQ(oem, static_cast<unsigned int>(CP_OEMCP));
    char expected[8] = {};
    WideCharToMultiByte(CP_OEMCP, 0, L"caf\u00e9", -1, expected, sizeof expected, nullptr, nullptr);
    EXPECT_EQ(narrowed, expected);
    EXPECT_EQ(NarrowFileSystemText(L""), "");
}

TEST(LocalFileSink, SharesTheFileWithOtherWriters)
{
    qztest::ScratchFolder folder;
    const std::wstring path = folder.file(L"debug.txt");
    // Another writer holds the file open (sharing both ways) while the sink appends.
    Scoped::Handle other(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(other);
    LocalFileSink sink(makeNullLogger(), Ansi(path));
    EXPECT_TRUE(sink.send(Plain("c", "n"), {}));
    other.reset();
    EXPECT_EQ(Read(path), "c\r\nn\r\n");
}

TEST(LocalFileSink, DebugFilePathFollowsTheTemporaryFolder)
{
    qztest::ScratchFolder folder;
    {
        ScopedEnvironment tmp(L"TMP", folder.path());
        const std::string path = LocalFileSink::debugFilePath();
        EXPECT_EQ(path, Ansi(folder.path()) + "\\/KUATelemetryDebug.txt");
    }
    // A folder name the ANSI code page can write keeps its characters, and
    // the sink opens the file it names.
    const std::wstring accented = folder.makeFolder(L"caf\u00e9");
    ScopedEnvironment tmp(L"TMP", accented);
    const std::string path = LocalFileSink::debugFilePath();
    EXPECT_EQ(path, Ansi(accented) + "\\/KUATelemetryDebug.txt");
    if (GetACP() == 1252)
    {
        EXPECT_NE(path.find("caf\xe9\\"), std::string::npos) << "the ANSI code page, not UTF-8";
    }
    LocalFileSink sink(makeNullLogger(), path);
    EXPECT_TRUE(sink.send(Plain("c", "n"), {}));
    EXPECT_EQ(Read(accented + L"\\KUATelemetryDebug.txt"), "c\r\nn\r\n");
}

TEST(CompositeSink, EveryChildGetsTheEventAndAllMustTakeIt)
{
    auto journal = std::make_shared<Journal>();
    auto refusing = std::make_shared<RecordingSink>(journal, "refusing", FeatureSet{1, 6}, false);
    auto taking = std::make_shared<RecordingSink>(journal, "taking", FeatureSet{6, 9}, true);
    CompositeSink both({refusing, taking});
    EXPECT_EQ(both.name(), "CompositeSink");
    EXPECT_FALSE(both.send(Plain("c", "n"), {stringProperty("a", "1")}));
    ASSERT_EQ(journal->count(), 2u);
    EXPECT_EQ(both.supportedFeatures(), (FeatureSet{1, 6, 9}));

    CompositeSink takingOnly({taking, taking});
    EXPECT_TRUE(takingOnly.send(Plain("c", "n"), {}));
    EXPECT_EQ(journal->count(), 4u);

    CompositeSink none({});
    EXPECT_TRUE(none.send(Plain("c", "n"), {}));
    EXPECT_TRUE(none.supportedFeatures().empty());
}

TEST(CompositeSink, TelemetryServiceAndLocalFileFeatures)
{
    qztest::ScratchFolder folder;
    CompositeSink sink({std::make_shared<ZUB::Sink>(ZUB::Configuration{}),
                        std::make_shared<LocalFileSink>(makeNullLogger(), Ansi(folder.file(L"d.txt")))});
    EXPECT_EQ(sink.supportedFeatures(), (FeatureSet{6, 7, 8}));
}

TEST(LoggedSink, ReportsHandOverAndRefusal)
{
    auto logger = std::make_shared<RecordingLogger>();
    auto inner = std::make_shared<RecordingSink>(std::make_shared<Journal>(), "Inner", FeatureSet{6}, false);
    LoggedSink sink(logger, inner);
    EXPECT_EQ(sink.name(), "Logging-Wrapped Sink (Inner)");
    EXPECT_TRUE(sink.supportedFeatures().empty()) << "the inner sink's set is not passed on";
    EXPECT_FALSE(sink.send(Plain("c", "n"), {}));
    EXPECT_EQ(logger->infoLines(), std::vector<std::string>{"Inner has received an event"});
    EXPECT_EQ(logger->errorLines(), std::vector<std::string>{"Inner was not able to accept the telemetry event"});

    inner->answer = true;
    EXPECT_TRUE(sink.send(Plain("c", "n"), {}));
    EXPECT_EQ(logger->infoLines().size(), 2u);
    EXPECT_EQ(logger->errorLines().size(), 1u);

    // The inner sink's name is asked anew each time.
    inner->sinkName = "Renamed";
    EXPECT_EQ(sink.name(), "Logging-Wrapped Sink (Renamed)");
}

TEST(LoggedSink, AroundTheTelemetryServiceSinkTheSupportCheckFails)
{
    std::shared_ptr<Sink> sink = std::make_shared<ZUB::Sink>(ZUB::Configuration{});
    makeLoggedSink(sink, makeNullLogger());
    EXPECT_EQ(sink->name(), "Logging-Wrapped Sink (ZUBSink)");
    auto contextLogger = std::make_shared<RecordingLogger>();
    Context context("ctx", sink, contextLogger);
    // No metadata: the inner sink refuses, after the warning.
    EXPECT_FALSE(context.sendPlainEvent("e", {stringProperty("a", "1", 1)}, 0));
    EXPECT_EQ(contextLogger->errorLines(),
              (std::vector<std::string>{"Sink Logging-Wrapped Sink (ZUBSink) does not support ctx/e",
                                        "Could not send telemetry event to sink"}));
}

TEST(SinkFactories, WrapAndCombine)
{
    qztest::ScratchFolder folder;
    ScopedEnvironment tmp(L"TMP", folder.path());
    auto logger = std::make_shared<RecordingLogger>();
    auto journal = std::make_shared<Journal>();
    std::shared_ptr<Sink> sink = std::make_shared<RecordingSink>(journal, "First");
    std::shared_ptr<Sink>& same = withLocalFileSink(sink, logger);
    EXPECT_EQ(&same, &sink);
    EXPECT_EQ(sink->name(), "CompositeSink");
    EXPECT_EQ(logger->infoLines().size(), 1u);
    makeLoggedSink(sink, logger);
    EXPECT_EQ(sink->name(), "Logging-Wrapped Sink (CompositeSink)");

    EXPECT_TRUE(sink->send(Plain("c", "n"), {stringProperty("k", "v")}));
    EXPECT_EQ(journal->count(), 1u);
    EXPECT_EQ(Read(folder.file(L"KUATelemetryDebug.txt")), "c\r\nn\r\nk v\r\n");
    EXPECT_EQ(logger->infoLines().back(), "CompositeSink has received an event");
}

TEST(SinkFactories, AnalyticsContextIsAlwaysWrappedOutermost)
{
    qztest::ScratchFolder folder;
    ScopedEnvironment tmp(L"TMP", folder.path());
    // The wrapper's line names what it wraps: the analytics-library sink
    // alone, or the composite with the local file.
    for (const bool withLocalFile : {false, true})
    {
        SCOPED_TRACE(withLocalFile);
        auto logger = std::make_shared<RecordingLogger>();
        std::unique_ptr<Context> context = makeAnalyticsContext("ctx", withLocalFile, logger);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(logger->infoLines().size(), withLocalFile ? 1u : 0u);
        context->sendPlainEvent("e", {}, 0);
        EXPECT_EQ(logger->infoLines().back(),
                  std::string(withLocalFile ? "CompositeSink" : "OrvAnalyticsSink") + " has received an event");
    }
    // The names as the wrapper reports them.
    std::shared_ptr<Sink> sink = std::make_shared<OrvAnalyticsSink>();
    makeLoggedSink(sink, makeNullLogger());
    EXPECT_EQ(sink->name(), "Logging-Wrapped Sink (OrvAnalyticsSink)");
    std::shared_ptr<Sink> withFile = std::make_shared<OrvAnalyticsSink>();
    withLocalFileSink(withFile, makeNullLogger());
    makeLoggedSink(withFile, makeNullLogger());
    EXPECT_EQ(withFile->name(), "Logging-Wrapped Sink (CompositeSink)");
}

TEST(PropertyJson, ToJson)
{
    nlohmann::json json = {{"old", 1}};
    to_json(json, {});
    EXPECT_TRUE(json.is_null());

    json = std::vector<Property>{stringProperty("b", "1", 1), stringProperty("a", "2"), stringProperty("c", "x"),
                                 stringProperty("c", "y")};
    EXPECT_EQ(json.dump(), R"({"a":"2","b":"1","c":"y"})");

    json = std::vector<Property>{Property{"f", PropertyFunction{[] { return std::string("called"); }}, 0}};
    EXPECT_EQ(json.dump(), R"({"f":"called"})");

    // A rendering that fails leaves the members assigned before it.
    nlohmann::json partial;
    EXPECT_THROW(to_json(partial, {stringProperty("first", "1"), Property{"f", PropertyFunction{}, 0}}),
                 std::bad_function_call);
    EXPECT_EQ(partial.dump(), R"({"first":"1"})");
}

TEST(PropertyJson, FromJsonAppends)
{
    struct Row
    {
        const char* what;
        const char* json;
        std::vector<std::pair<std::string, std::string>> appended;
    };
    const std::vector<Row> rows = {
        {"object", R"({"y":"2","x":"1"})", {{"x", "1"}, {"y", "2"}}},
        {"array", R"(["p","q"])", {{"0", "p"}, {"1", "q"}}},
        {"string", R"("alone")", {{"", "alone"}}},
        {"null", "null", {}},
        {"empty object", "{}", {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        std::vector<Property> properties = {stringProperty("kept", "k", 1)};
        from_json(nlohmann::json::parse(row.json), properties);
        ASSERT_EQ(properties.size(), 1 + row.appended.size());
        EXPECT_EQ(properties[0].name, "kept");
        for (std::size_t i = 0; i < row.appended.size(); ++i)
        {
            EXPECT_EQ(properties[i + 1].name, row.appended[i].first);
            ASSERT_EQ(properties[i + 1].value.index(), 0u);
            EXPECT_EQ(std::get<0>(properties[i + 1].value), row.appended[i].second);
            EXPECT_EQ(properties[i + 1].flags, 0u);
        }
    }

    // Round trip: flags are lost, texts and names kept.
    std::vector<Property> back;
    from_json(nlohmann::json(std::vector<Property>{stringProperty("n", "v", 1)}), back);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, "n");
    EXPECT_EQ(std::get<0>(back[0].value), "v");
    EXPECT_EQ(back[0].flags, 0u);
    EXPECT_EQ(nlohmann::json::parse(R"({"a":"1"})").get<std::vector<Property>>().size(), 1u);
}

TEST(PropertyJson, NonStringValuesThrowTypeError302)
{
    struct Row
    {
        const char* json;
        const char* typeName;
        std::size_t appendedBefore;
    };
    for (const Row& row : {Row{R"({"a":"1","b":5})", "number", 1}, Row{R"({"a":true})", "boolean", 0},
                           Row{R"(["x",{}])", "object", 1}, Row{R"({"a":[]})", "array", 0},
                           Row{R"({"a":null})", "null", 0}, Row{"7", "number", 0}})
    {
        SCOPED_TRACE(row.json);
        std::vector<Property> properties;
        try
        {
            from_json(nlohmann::json::parse(row.json), properties);
            ADD_FAILURE() << "no error";
        }
        catch (const nlohmann::json::type_error& error)
        {
            EXPECT_EQ(error.id, 302);
            EXPECT_EQ(std::string(error.what()),
                      std::string("[json.exception.type_error.302] type must be string, but is ") + row.typeName);
        }
        EXPECT_EQ(properties.size(), row.appendedBefore);
    }
    std::vector<Property> properties;
    EXPECT_THROW(from_json(nlohmann::json::binary({1, 2}), properties), nlohmann::json::type_error);
}
