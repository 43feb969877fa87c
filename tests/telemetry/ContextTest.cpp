#include "TelemetryTestDoubles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

using namespace Telemetry;
using TelemetryTest::Journal;
using TelemetryTest::RecordingLogger;
using TelemetryTest::RecordingSink;
using TelemetryTest::stringProperty;
using TelemetryTest::text;

namespace {

struct Fixture
{
    explicit Fixture(FeatureSet features = {}, bool answer = true, std::string contextName = "Orvanta.Panorel")
        : sink(std::make_shared<RecordingSink>(journal, "Recorder", std::move(features), answer)),
          context(std::move(contextName), sink, logger)
    {
    }

    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>(LogAll{true});
    std::shared_ptr<RecordingSink> sink;
    Context context;
};

std::vector<std::pair<std::string, std::string>> rendered(const std::vector<Property>& properties)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const Property& p : properties)
        out.emplace_back(p.name, text(p));
    return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

} // namespace

TEST(SinkBase, NullSink)
{
    std::shared_ptr<Sink> sink = makeNullSink();
    ASSERT_NE(sink, nullptr);
    EXPECT_TRUE(sink->send(Event{"c", "n", Payload{std::uint64_t{1}}, 7, {}}, {stringProperty("a", "", 1)}));
    EXPECT_EQ(sink->name(), "");
    EXPECT_TRUE(sink->supportedFeatures().empty());

    // A context over it warns about every event that needs a feature and still answers true.
    auto logger = std::make_shared<RecordingLogger>();
    Context context("ctx", sink, logger);
    EXPECT_TRUE(context.sendPlainEvent("e", {stringProperty("a", "x", 1)}, 0));
    EXPECT_EQ(logger->errorLines(), std::vector<std::string>{"Sink  does not support ctx/e"});
}

TEST(SinkBase, DefaultFeatureSetIsEmpty)
{
    struct Minimal : Sink
    {
        bool send(const Event&, const std::vector<Property>&) override { return false; }
        std::string name() const override { return "m"; }
    };
    Minimal sink;
    EXPECT_TRUE(sink.supportedFeatures().empty());
}

TEST(ContextMerge, DefaultsOverriddenInPlaceThenNewExtras)
{
    struct Case
    {
        const char* what;
        std::vector<Property> defaults;
        std::vector<Property> extras;
        Pairs merged;
        std::vector<std::uint32_t> flags;
    };
    const Case cases[] = {
        {"override and append",
         {stringProperty("a", "1"), stringProperty("b", "2")},
         {stringProperty("b", "3", 1), stringProperty("c", "4")},
         {{"a", "1"}, {"b", "3"}, {"c", "4"}},
         {0, 1, 0}},
        {"two extras of one new name", {}, {stringProperty("c", "1", 2), stringProperty("c", "2", 0)}, {{"c", "2"}}, {0}},
        {"empty names merge too", {stringProperty("", "x")}, {stringProperty("", "y")}, {{"", "y"}}, {0}},
        {"names are case-sensitive", {stringProperty("k", "1")}, {stringProperty("K", "2")}, {{"k", "1"}, {"K", "2"}}, {0, 0}},
        {"no extras", {stringProperty("a", "1")}, {}, {{"a", "1"}}, {0}},
    };
    for (const Case& c : cases)
    {
        Fixture f;
        for (const Property& d : c.defaults)
            f.context.setProperty(d.name, d.value, d.flags);
        ASSERT_TRUE(f.context.send(Event{"cat", "n", {}, 0, {}}, c.extras)) << c.what;
        auto got = f.journal->snapshot();
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(rendered(got[0].properties), c.merged) << c.what;
        std::vector<std::uint32_t> flags;
        for (const Property& p : got[0].properties)
            flags.push_back(p.flags);
        EXPECT_EQ(flags, c.flags) << c.what;
        // Sending leaves the defaults alone.
        auto defaults = f.context.getProperties();
        EXPECT_EQ(defaults ? defaults->size() : 0u, c.defaults.size()) << c.what;
    }
}

TEST(ContextSupport, WarningNamesTheContextAndEventIsStillSent)
{
    Fixture f({}, true, "ctx");
    EXPECT_TRUE(f.context.send(Event{"other-category", "evt", {}, 0, {}}, {stringProperty("p", "", 2)}));
    EXPECT_EQ(f.logger->errorLines(), std::vector<std::string>{"Sink Recorder does not support ctx/evt"});
    EXPECT_EQ(f.journal->count(), 1u);
    EXPECT_EQ(f.journal->snapshot()[0].event.category, "other-category");
}

TEST(ContextSupport, ResultIsTheSinksAnswer)
{
    Fixture f({}, false, "ctx");
    EXPECT_FALSE(f.context.send(Event{"", "evt", {}, 0, {}}, {stringProperty("p", "x", 1)}));
    EXPECT_EQ(f.logger->errorLines(),
              (std::vector<std::string>{"Sink Recorder does not support ctx/evt", "Could not send telemetry event to sink"}));
}

TEST(ContextSupport, Table)
{
    struct Case
    {
        const char* what;
        FeatureSet features;
        Payload payload;
        std::vector<Property> properties;
        bool supported;
    };
    const Case cases[] = {
        {"nothing needed", {}, Payload{}, {stringProperty("a", "")}, true},
        {"64-bit value needs 0", {}, Payload{std::uint64_t{1}}, {}, false},
        {"64-bit value with 0", {0}, Payload{std::uint64_t{1}}, {}, true},
        {"value 3 needs 4", {2, 3, 5}, Payload{PayloadValue{PayloadMarker<3>{}}}, {}, false},
        {"value 3 with 4", {4}, Payload{PayloadValue{PayloadMarker<3>{}}}, {}, true},
        {"flags need 6", {7, 8}, Payload{}, {stringProperty("a", "x", 1)}, false},
        {"flags with 6", {6, 7, 8}, Payload{}, {stringProperty("a", "x", 1)}, true},
        {"payload missing, properties fine", {6}, Payload{PayloadValue{PayloadText<1>{"t"}}}, {stringProperty("a", "", 9)}, false},
    };
    for (const Case& c : cases)
    {
        Fixture f(c.features);
        EXPECT_EQ(f.context.isSupported(Event{"c", "n", c.payload, 0, {}}, c.properties), c.supported) << c.what;
    }
}

TEST(ContextSupport, ValuelessPayloadRaises)
{
    struct ThrowsOnConversion
    {
        operator PayloadValue() const { throw std::runtime_error("no"); }
    };
    Event e{"c", "n", {}, 0, {}};
    try
    {
        e.payload.emplace<0>(ThrowsOnConversion{});
    }
    catch (const std::runtime_error&)
    {
    }
    ASSERT_TRUE(e.payload.valueless_by_exception());
    Fixture f;
    EXPECT_THROW(f.context.send(e, {}), std::bad_variant_access);
    EXPECT_EQ(f.journal->count(), 0u);
}

TEST(ContextSend, DeliverLogsTheHandOver)
{
    auto journal = std::make_shared<Journal>();
    auto logger = std::make_shared<RecordingLogger>(LogAll{true});
    EXPECT_TRUE(deliver(std::make_shared<RecordingSink>(journal), Event{"c", "n", {}, 0, {}}, logger,
                        {stringProperty("a", "1")}));
    // The context's lines never list properties.
    EXPECT_EQ(logger->infoLines(), std::vector<std::string>{"Telemetry event c/n has been handled by Telemetry::Context"});
    EXPECT_TRUE(logger->errorLines().empty());
    EXPECT_EQ(journal->count(), 1u);
}

TEST(ContextSend, VariantsBuildTheirEvents)
{
    Fixture f({0, 2, 3, 4, 5});
    ASSERT_TRUE(f.context.sendEvent("e1", {}, Payload{std::uint64_t{9}}, 5));
    ASSERT_TRUE(f.context.sendPlainEvent("e2", {}, 3));
    ASSERT_TRUE(f.context.sendValueEvent("e3", {}, PayloadValue{PayloadText<2>{"t"}}));

    auto got = f.journal->snapshot();
    ASSERT_EQ(got.size(), 3u);
    for (const auto& r : got)
    {
        EXPECT_EQ(r.event.category, "Orvanta.Panorel");
        EXPECT_TRUE(r.event.sinkMetadata.empty());
    }
    EXPECT_EQ(got[0].event.name, "e1");
    EXPECT_EQ(std::get<1>(got[0].event.payload), 9u);
    EXPECT_EQ(got[0].event.flags, 5u);
    EXPECT_EQ(got[1].event.payload.index(), 0u);
    EXPECT_EQ(std::get<0>(got[1].event.payload).index(), 0u);
    EXPECT_EQ(got[1].event.flags, 3u);
    EXPECT_EQ(std::get<0>(got[2].event.payload).index(), 2u);
    EXPECT_EQ(got[2].event.flags, 0u);
    EXPECT_TRUE(f.logger->errorLines().empty());
}

TEST(ContextSend, ValueEventThreeNeedsFeatureFour)
{
    Fixture f({2, 3, 5}, true, "ctx");
    EXPECT_TRUE(f.context.sendValueEvent("v", {}, PayloadValue{PayloadMarker<3>{}}));
    EXPECT_EQ(f.logger->errorLines(), std::vector<std::string>{"Sink Recorder does not support ctx/v"});
}

TEST(ContextSend, BagEvent)
{
    Fixture f;
    EXPECT_FALSE(f.context.sendBagEvent("b", nullptr));
    PropertyBag* bag = nullptr;
    ASSERT_EQ(propertyBagReserve(&bag, 2), 1);
    EXPECT_FALSE(f.context.sendBagEvent("b", bag)) << "empty bag";
    EXPECT_EQ(f.journal->count(), 0u);
    EXPECT_TRUE(f.logger->infoLines().empty());

    ASSERT_EQ(propertyBagSet(&bag, "k1", "v1"), 1);
    ASSERT_EQ(propertyBagSet(&bag, "k2", "v2"), 1);
    // A C caller may leave a null value; it is read as empty text.
    propertyBagFreeString(&bag->items[1].value);
    ASSERT_TRUE(f.context.sendBagEvent("b", bag));
    propertyBagDestroy(&bag);

    auto got = f.journal->snapshot();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event.category, "Orvanta.Panorel");
    EXPECT_EQ(got[0].event.name, "b");
    EXPECT_EQ(got[0].event.flags, 0u);
    EXPECT_EQ(rendered(got[0].properties), (Pairs{{"k1", "v1"}, {"k2", ""}}));
    for (const Property& p : got[0].properties)
    {
        EXPECT_EQ(p.flags, 0u);
        EXPECT_EQ(p.value.index(), 0u);
    }
}

TEST(ContextSend, PropertiesFromCStrings)
{
    std::vector<Property> out{stringProperty("keep", "me")};
    std::vector<CStringPair> pairs{{"a", "1"}, {nullptr, "2"}, {"c", nullptr}};
    std::vector<Property>& result = propertiesFromCStrings(pairs, out);
    EXPECT_EQ(&result, &out);
    EXPECT_EQ(rendered(out), (Pairs{{"keep", "me"}, {"a", "1"}, {"", "2"}, {"c", ""}}));
}

TEST(ContextDefaults, SetGetAndRender)
{
    Fixture f;
    EXPECT_FALSE(f.context.getProperties().has_value());
    EXPECT_FALSE(f.context.getPropertyValue("x").has_value());

    f.context.setProperty("x", std::string("1"), 0);
    f.context.setProperty("empty", std::string(), 0);
    f.context.setProperty("x", PropertyFunction([] { return std::string("2"); }), 1);

    auto all = f.context.getProperties();
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].name, "x");
    EXPECT_EQ((*all)[0].flags, 1u);
    EXPECT_EQ(f.context.getPropertyValue("x"), std::optional<std::string>("2"));
    EXPECT_EQ(f.context.getPropertyValue("empty"), std::optional<std::string>(""));
    EXPECT_FALSE(f.context.getPropertyValue("X").has_value());
}

TEST(ContextDefaults, LockIsNotHeldWhileSinkOrLoggerRuns)
{
    auto journal = std::make_shared<Journal>();
    auto sink = std::make_shared<RecordingSink>(journal);
    Context* self = nullptr;
    sink->onSend = [&](const Event&, const std::vector<Property>&) {
        // Would deadlock if the context still held its mutex.
        self->setProperty("fromSink", std::string("yes"), 0);
        EXPECT_TRUE(self->getProperties().has_value());
    };
    struct ReentrantLogger : RecordingLogger
    {
        Context** context = nullptr;
        void logInfo(std::string_view line) override
        {
            (*context)->getPropertyValue("a");
            RecordingLogger::logInfo(line);
        }
    };
    auto logger = std::make_shared<ReentrantLogger>();
    logger->context = &self;
    Context context("ctx", sink, logger);
    self = &context;
    context.setProperty("a", std::string("1"), 0);
    EXPECT_TRUE(context.sendPlainEvent("e", {}, 0));
    EXPECT_EQ(context.getPropertyValue("fromSink"), std::optional<std::string>("yes"));
}

TEST(ContextDefaults, LockIsNotHeldForWarningsRefusalsOrFeatureQueries)
{
    // Asks the context from another thread so that a held lock shows up as a
    // timeout rather than a hang.
    Context* self = nullptr;
    std::atomic<int> blocked{0};
    std::atomic<int> probes{0};
    // Kept until the send is over: a probe stuck on the lock can only finish then.
    std::vector<std::future<bool>> pending;
    auto probe = [&] {
        ++probes;
        auto answer = std::async(std::launch::async, [&] { return self->getProperties().has_value(); });
        if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            ++blocked;
        pending.push_back(std::move(answer));
    };

    struct ProbingSink : Sink
    {
        std::function<void()> probe;
        bool send(const Event&, const std::vector<Property>&) override
        {
            probe();
            return false;
        }
        std::string name() const override
        {
            probe();
            return "Probe";
        }
        FeatureSet supportedFeatures() const override
        {
            probe();
            return {};
        }
    };
    struct ProbingLogger : RecordingLogger
    {
        std::function<void()> probe;
        void logError(std::string_view line) override
        {
            probe();
            RecordingLogger::logError(line);
        }
    };
    auto sink = std::make_shared<ProbingSink>();
    sink->probe = probe;
    auto logger = std::make_shared<ProbingLogger>();
    logger->probe = probe;

    Context context("ctx", sink, logger);
    self = &context;
    context.setProperty("d", std::string("1"), 1);
    // Needs code 6, which the sink lacks, and the sink refuses: both problem lines.
    EXPECT_FALSE(context.sendPlainEvent("e", {}, 0));
    EXPECT_EQ(logger->errorLines(),
              (std::vector<std::string>{"Sink Probe does not support ctx/e", "Could not send telemetry event to sink"}));
    pending.clear();
    EXPECT_GE(probes.load(), 5); // features, name, warning, send, refusal
    EXPECT_EQ(blocked.load(), 0);
}

TEST(ContextTracerControl, StopWithoutTracerDoesNothing)
{
    Fixture f;
    f.context.stopTracer();
    f.context.stopTracer();
    EXPECT_EQ(f.journal->count(), 0u);
}

TEST(ContextConcurrency, ManySendersWhileDefaultsChange)
{
    auto journal = std::make_shared<Journal>();
    journal->keepAtMost = 0; // count only; checks run inside the sink
    auto sink = std::make_shared<RecordingSink>(journal);
    std::atomic<int> badLists{0};
    sink->onSend = [&](const Event& event, const std::vector<Property>& properties) {
        std::set<std::string> names;
        for (const Property& p : properties)
            names.insert(p.name);
        const bool unique = names.size() == properties.size();
        // The sender's own extra is last and carries its thread's value.
        const bool ownLast = !properties.empty() && properties.back().name == "sender" &&
                             text(properties.back()) == event.name;
        if (!unique || !ownLast)
            ++badLists;
    };
    auto logger = std::make_shared<RecordingLogger>(LogNone{});
    Context context("ctx", sink, logger);

    constexpr int senders = 8;
    constexpr int sendsEach = 400;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 16 || !done.load(); ++i)
        {
            context.setProperty("d" + std::to_string(i % 16), std::to_string(i), 0);
            context.getProperties();
            context.getPropertyValue("d3");
        }
    });
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < senders; ++t)
    {
        threads.emplace_back([&, t] {
            const std::string me = "t" + std::to_string(t);
            for (int i = 0; i < sendsEach; ++i)
                if (!context.sendPlainEvent(me, {stringProperty("sender", me)}, 0))
                    ++failures;
        });
    }
    for (std::thread& th : threads)
        th.join();
    done = true;
    writer.join();

    EXPECT_EQ(journal->count(), static_cast<std::size_t>(senders * sendsEach));
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(badLists.load(), 0);
    auto defaults = context.getProperties();
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->size(), 16u);
}
