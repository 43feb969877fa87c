/*
 * Checks how property values render to text, when a required property that renders empty drops an
 * event, which feature codes an event demands, and what copies of events and properties share. The
 * tests call the library's free functions directly, with no sink or context in between. Two
 * helpers build the special inputs: an aggregation info whose sampler counts up a caller's
 * variable, and a variant left without a value. Rendering can run a caller's function, so several
 * tests watch a counter to prove when that happens.
 */
#include "TelemetryTestDoubles.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Telemetry;
using TelemetryTest::stringProperty;

namespace {

// Each sample returns the counter and then raises it, so a start of 10 yields 10, 11 and so on.
// The sampler keeps the raw pointer, so the counter must outlive everything that may still sample
// through the info.
std::shared_ptr<Sample::AggregationInfo> averageInfo(std::chrono::seconds interval, std::uint64_t* next)
{
    return std::make_shared<Sample::AggregationInfo>(
        interval, [next] { return (*next)++; }, Sample::AverageAggregate, nullptr);
}

// A property value that lost its content to a failed assignment.
PropertyValue valuelessValue()
{
    // Stands in for the aggregator's constructor argument: the throw comes while the new
    // alternative is being built, not before emplace is entered.
    struct ThrowsOnConversion
    {
        operator std::shared_ptr<Sample::AggregationInfo>() const { throw std::runtime_error("no"); }
    };
    PropertyValue value{std::string("x")};
    try
    {
        // emplace destroys the held string before it builds alternative 2, the aggregator. The
        // throw therefore leaves neither value behind, which a failure before that point would not
        // do.
        value.emplace<2>(ThrowsOnConversion{});
    }
    catch (const std::runtime_error&)
    {
    }
    return value;
}

} // namespace

TEST(ValueToString, RendersEachAlternative)
{
    int calls = 0;
    PropertyValue function{PropertyFunction([&] { return "call" + std::to_string(++calls); })};

    EXPECT_EQ(valueToString(PropertyValue{std::string("abc")}), "abc");
    EXPECT_EQ(valueToString(PropertyValue{std::string()}), "");
    // A function value is called on every rendering.
    EXPECT_EQ(valueToString(function), "call1");
    EXPECT_EQ(valueToString(function), "call2");
    // Two renderings of one value made two calls, so no text is cached between them.
    EXPECT_EQ(calls, 2);
}

TEST(ValueToString, PassesFailuresOn)
{
    EXPECT_THROW(valueToString(PropertyValue{PropertyFunction()}), std::bad_function_call);
    EXPECT_THROW(valueToString(PropertyValue{PropertyFunction([]() -> std::string { throw std::logic_error("f"); })}),
                 std::logic_error);

    PropertyValue valueless = valuelessValue();
    // Makes sure the helper did its work; with a value still held, the next check would fail for
    // the wrong reason.
    ASSERT_TRUE(valueless.valueless_by_exception());
    EXPECT_THROW(valueToString(valueless), std::bad_variant_access);
    // A copy of a valueless variant is valueless too.
    PropertyValue copy = valueless;
    EXPECT_TRUE(copy.valueless_by_exception());
}

TEST(ValueToString, AggregatorWithoutStateRendersZeroAndCreatesNothing)
{
    std::uint64_t next = 7;
    auto info = averageInfo(std::chrono::seconds(60), &next);
    Sample::Aggregator aggregator(info);

    EXPECT_EQ(valueToString(PropertyValue{aggregator}), "0");
    EXPECT_EQ(info->buffer, nullptr);
    // The sampler raises the counter on each call, so an unchanged 7 proves it never ran.
    EXPECT_EQ(next, 7u) << "rendering must not sample";
}

TEST(ValueToString, AggregatorRendersCurrentAggregate)
{
    std::uint64_t next = 10;
    auto info = averageInfo(std::chrono::seconds(60), &next);
    Sample::Aggregator aggregator(info);
    // A copy taken before the state exists shares the ring once it is made.
    PropertyValue earlyCopy{aggregator};

    // Creates the state: 4 minutes at one sample per 60 seconds gives the 4 slots.
    ASSERT_NE(aggregator.impl(std::chrono::minutes(4)), nullptr); // 4 slots
    aggregator.sample(); // 10
    aggregator.sample(); // 11

    // The sum is divided by the slots, not by the samples taken: 21 / 4 is 5.25, shown as 5.
    // Dividing by the two samples would give 10.
    EXPECT_EQ(valueToString(PropertyValue{aggregator}), "5"); // 21 / 4
    EXPECT_EQ(valueToString(earlyCopy), "5");
}

TEST(OmitEvent, Cases)
{
    struct Case
    {
        const char* what;
        std::vector<Property> properties;
        bool omitted;
    };
    // Only bit 0 makes a property required: 2 is binary 10 and leaves it clear, 3 is binary 11 and
    // sets it. One required property with empty text is enough to omit the event, wherever it
    // stands in the list.
    const Case cases[] = {
        {"empty list", {}, false},
        {"flags 0, empty text", {stringProperty("a", "", 0)}, false},
        {"flags 2, empty text: bit 0 clear", {stringProperty("a", "", 2)}, false},
        {"flags 3, empty text", {stringProperty("a", "", 3)}, true},
        {"flags 1, empty text", {stringProperty("a", "", 1)}, true},
        {"flags 1, text", {stringProperty("a", "x", 1)}, false},
        {"second of two", {stringProperty("a", "x", 1), stringProperty("b", "", 1)}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shouldOmitEvent(c.properties), c.omitted) << c.what;
}

TEST(OmitEvent, RendersOnlyRequiredPropertiesAndStopsAtFirstEmpty)
{
    int skippedCalls = 0;
    int laterCalls = 0;
    std::vector<Property> properties{
        Property{"optional", PropertyFunction([&] { ++skippedCalls; return std::string(); }), 0},
        stringProperty("required", "", 1),
        Property{"later", PropertyFunction([&] { ++laterCalls; return std::string("x"); }), 1},
    };
    EXPECT_TRUE(shouldOmitEvent(properties));
    // The two counters stay at 0 for different reasons: the first property is not required, so its
    // text is not needed, and the last comes after the answer is already settled.
    EXPECT_EQ(skippedCalls, 0);
    EXPECT_EQ(laterCalls, 0);
}

TEST(FeatureCodes, PayloadTable)
{
    struct Case
    {
        Payload payload;
        std::optional<FeatureCode> code;
    };
    // A default payload needs no code and a plain number needs 0. The template numbers 1 to 4 map
    // to one more than themselves, 2 to 5, and no row gives 1.
    const Case cases[] = {
        {Payload{}, std::nullopt},
        {Payload{std::uint64_t{42}}, 0u},
        {Payload{PayloadValue{PayloadText<1>{"t"}}}, 2u},
        {Payload{PayloadValue{PayloadText<2>{"t"}}}, 3u},
        {Payload{PayloadValue{PayloadMarker<3>{}}}, 4u},
        {Payload{PayloadValue{PayloadText<4>{"t"}}}, 5u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(payloadFeature(c.payload), c.code) << "payload index " << c.payload.index();

    // The default payload is alternative 0 holding alternative 0.
    Payload empty;
    EXPECT_EQ(empty.index(), 0u);
    EXPECT_EQ(std::get<0>(empty).index(), 0u);
}

TEST(FeatureCodes, PropertiesNeedCodeSixForAnyNonZeroFlags)
{
    Event plain{"c", "n", {}, 0, {}};
    EXPECT_TRUE(requiredFeatures(plain, {stringProperty("a", "1", 0), stringProperty("b", "", 0)}).empty());
    // Unlike omission, this looks at any flag bit and not at the text: flags 2 with an empty text
    // still needs code 6.
    EXPECT_EQ(requiredFeatures(plain, {stringProperty("a", "", 2)}), (FeatureSet{6}));
    EXPECT_EQ(requiredFeatures(plain, {stringProperty("a", "x", 1)}), (FeatureSet{6}));

    Event withValue{"c", "n", Payload{std::uint64_t{1}}, 0, {}};
    // The payload's number adds 0 and the property's flags add 6; neither replaces the other.
    EXPECT_EQ(requiredFeatures(withValue, {stringProperty("a", "", 4)}), (FeatureSet{0, 6}));
}

TEST(EventValue, CopyHasItsOwnMetadata)
{
    Event original{"c", "n", Payload{}, 1, {}};
    original.sinkMetadata["ZUBSink"] = std::string("first");
    Event copy = original;
    copy.sinkMetadata["ZUBSink"] = 5;
    copy.sinkMetadata["other"] = 1;

    ASSERT_EQ(original.sinkMetadata.size(), 1u);
    // any_cast to a string would throw if the copy's 5 had reached the original's entry.
    EXPECT_EQ(std::any_cast<std::string>(original.sinkMetadata.at("ZUBSink")), "first");
    EXPECT_EQ(copy.flags, 1u);
}

TEST(EventValue, CopiedAggregatorsShareOneState)
{
    std::uint64_t next = 4;
    auto info = averageInfo(std::chrono::seconds(60), &next);
    Property original{"load", Sample::Aggregator(info), 0};
    // The state exists before the copy is made here. One minute at 60 seconds is a single slot, so
    // the one sample of 4 averages to 4.
    ASSERT_NE(std::get<2>(original.value).impl(std::chrono::minutes(1)), nullptr);
    Property copy = original;
    std::get<2>(original.value).sample();
    EXPECT_EQ(TelemetryTest::text(copy), "4");
}

TEST(HeaderConstants, Texts)
{
    EXPECT_EQ(ZubSinkName, "ZUBSink");
    EXPECT_EQ(OrvAnalyticsSinkName, "OrvAnalyticsSink");
    EXPECT_EQ(ForceUploadZubSinkName, "ForceUploadZUBSink");
    EXPECT_EQ(FrequencyControlSinkName, "FrequencyControlSink");
    EXPECT_EQ(VersionChangeTypeKey, "version_change_type");
    EXPECT_EQ(VersionSwitchModeKey, "version_switch_mode");
    EXPECT_EQ(VersionSwitchStateKey, "version_switch_state");
    EXPECT_NE(ZubSinkName, "zubsink");
}

TEST(PropertyList, BuildsFromPlainTexts)
{
    // The way a caller writes a list of string properties.
    const std::string viewer = "legacy";
    // A literal and a std::string must both land in the string alternative, index 0, rather than
    // convert to a function or an aggregator.
    std::vector<Property> list{{"reason", "registry", 0}, {"viewer", viewer, 0}};
    list.push_back({"empty", "", 0});
    ASSERT_EQ(list.size(), 3u);
    for (const Property& p : list)
        EXPECT_EQ(p.value.index(), 0u) << p.name;
    EXPECT_EQ(TelemetryTest::text(list[1]), "legacy");
}
