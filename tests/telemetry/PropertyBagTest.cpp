/*
 * Tests a growable array of unique text keys and values, handled through a PropertyBag pointer.
 * Most changing calls take the address of that pointer, because reserve creates the bag and
 * destroy sets the pointer back to null. They answer 1 for success and 0 for a refusal, and a
 * refusal must leave the content as it was. A bag has to be reserved before anything can be set in
 * it. The Bag helper owns the pointer for a test, lists the pairs in storage order and checks the
 * structure.
 */
#include "PropertyBag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Owns a bag for one test and checks the invariants on demand.
struct Bag
{
    // Runs also when a failed ASSERT leaves the test early. A pointer that is still null is
    // accepted by destroy.
    ~Bag() { propertyBagDestroy(&bag); }

    // Copies the texts into strings, so the result stays valid when the bag changes later. A null
    // bag has null for both begin and end and gives an empty list.
    Pairs pairs() const
    {
        Pairs out;
        for (const PropertyBagItem* it = propertyBagBegin(bag); it != propertyBagEnd(bag); ++it)
            out.emplace_back(it->key, it->value);
        return out;
    }

    ::testing::AssertionResult invariantsHold() const
    {
        // Null is a valid state: before the first reserve, and after a first reserve that failed.
        if (!bag)
            return ::testing::AssertionSuccess();
        // Comes first because the loops below index items up to count and capacity.
        if (bag->count > bag->capacity)
            return ::testing::AssertionFailure() << "count above capacity";
        for (uint64_t i = 0; i < bag->count; ++i)
        {
            // Must precede the key comparison: strcmp may not be given null, and the keys at
            // smaller indexes have passed this check already.
            if (!bag->items[i].key || !bag->items[i].value)
                return ::testing::AssertionFailure() << "null text at " << i;
            for (uint64_t j = 0; j < i; ++j)
                if (std::strcmp(bag->items[i].key, bag->items[j].key) == 0)
                    return ::testing::AssertionFailure() << "duplicate key " << bag->items[i].key;
        }
        // With count 1 and capacity 4, the items 1, 2 and 3 must hold null pointers, so a resize
        // has to clear the slots it adds.
        for (uint64_t i = bag->count; i < bag->capacity; ++i)
            if (bag->items[i].key || bag->items[i].value)
                return ::testing::AssertionFailure() << "unused item " << i << " not zero";
        return ::testing::AssertionSuccess();
    }

    PropertyBag* bag = nullptr;
};

// Far beyond any heap, yet without overflowing the byte count.
constexpr uint64_t HopelessCount = uint64_t{1} << 58;

} // namespace

TEST(PropertyBagReserve, CreatesAndResizes)
{
    Bag b;
    EXPECT_EQ(propertyBagReserve(nullptr, 4), 0);
    ASSERT_EQ(propertyBagReserve(&b.bag, 4), 1);
    ASSERT_NE(b.bag, nullptr);
    EXPECT_EQ(b.bag->capacity, 4u);
    EXPECT_EQ(b.bag->count, 0u);
    EXPECT_TRUE(b.invariantsHold());

    ASSERT_EQ(propertyBagSet(&b.bag, "a", "1"), 1);
    // The argument is the new total capacity, not an addition to the 4 already there, and it is
    // not rounded up.
    ASSERT_EQ(propertyBagReserve(&b.bag, 10), 1);
    EXPECT_EQ(b.bag->capacity, 10u);
    EXPECT_TRUE(b.invariantsHold());
    ASSERT_EQ(propertyBagReserve(&b.bag, 1), 1) << "shrinking down to the count is fine";
    EXPECT_EQ(b.bag->capacity, 1u);
    EXPECT_EQ(b.pairs(), (Pairs{{"a", "1"}}));
}

TEST(PropertyBagReserve, BelowCountAndFailedAllocationChangeNothing)
{
    Bag b;
    ASSERT_EQ(propertyBagReserve(&b.bag, 4), 1);
    ASSERT_EQ(propertyBagSet(&b.bag, "a", "1"), 1);
    ASSERT_EQ(propertyBagSet(&b.bag, "b", "2"), 1);
    // Kept to show by address that refused calls leave the very same array in place, not an equal
    // copy.
    PropertyBagItem* items = b.bag->items;

    EXPECT_EQ(propertyBagReserve(&b.bag, 1), 0);
    EXPECT_EQ(propertyBagReserve(&b.bag, 0), 0);
    // At 16 bytes for two 64-bit pointers, 2^58 items are 2^62 bytes: the size is computable and
    // the allocation itself has to fail. With UINT64_MAX in the next call the byte count no longer
    // fits in 64 bits.
    EXPECT_EQ(propertyBagReserve(&b.bag, HopelessCount), 0);
    EXPECT_EQ(propertyBagReserve(&b.bag, UINT64_MAX), 0);
    EXPECT_EQ(b.bag->items, items);
    EXPECT_EQ(b.bag->capacity, 4u);
    EXPECT_EQ(b.pairs(), (Pairs{{"a", "1"}, {"b", "2"}}));
    EXPECT_TRUE(b.invariantsHold());

    // A bag that could not get its first array is not left behind.
    Bag fresh;
    EXPECT_EQ(propertyBagReserve(&fresh.bag, HopelessCount), 0);
    EXPECT_EQ(fresh.bag, nullptr);
}

TEST(PropertyBagSet, GrowsReplacesAndKeepsKeysCaseSensitive)
{
    Bag b;
    ASSERT_EQ(propertyBagReserve(&b.bag, 4), 1);
    for (const char* key : {"k1", "k2", "k3", "k4"})
        ASSERT_EQ(propertyBagSet(&b.bag, key, "v"), 1);
    EXPECT_EQ(b.bag->capacity, 4u);
    // The four keys fill the bag exactly, so this one forces growth, from 4 to 8.
    ASSERT_EQ(propertyBagSet(&b.bag, "k5", "v"), 1);
    EXPECT_EQ(b.bag->capacity, 8u);
    EXPECT_EQ(b.bag->count, 5u);

    ASSERT_EQ(propertyBagSet(&b.bag, "k2", "new"), 1);
    EXPECT_EQ(b.bag->count, 5u);
    // A replaced value keeps its position: k2 was set second and stays at index 1.
    EXPECT_STREQ(b.bag->items[1].value, "new");

    ASSERT_EQ(propertyBagSet(&b.bag, "K2", "upper"), 1);
    EXPECT_EQ(b.bag->count, 6u);
    // Differs from k2 only in case, so it was appended after the five items held, at index 5.
    EXPECT_EQ(propertyBagFind(b.bag, "K2"), 5);
    EXPECT_EQ(propertyBagFind(b.bag, "k2"), 1);
    EXPECT_EQ(propertyBagFind(b.bag, "k9"), -1);
    EXPECT_TRUE(b.invariantsHold());
}

TEST(PropertyBagSet, FromCapacityZeroAndAliasedText)
{
    Bag b;
    // A bag with no slots is not the same as no bag: set works on the first and refuses the
    // second.
    ASSERT_EQ(propertyBagReserve(&b.bag, 0), 1);
    ASSERT_NE(b.bag, nullptr);
    EXPECT_EQ(b.bag->capacity, 0u);
    EXPECT_EQ(propertyBagFind(b.bag, "x"), -1);
    EXPECT_EQ(propertyBagBegin(b.bag), propertyBagEnd(b.bag));

    ASSERT_EQ(propertyBagSet(&b.bag, "x", "1"), 1);
    // Doubling zero would stay zero, so growth from an empty array needs a starting size.
    EXPECT_EQ(b.bag->capacity, uint64_t{PROPERTY_BAG_FIRST_CAPACITY});
    // Key and value taken from the bag's own item.
    ASSERT_EQ(propertyBagSet(&b.bag, b.bag->items[0].key, b.bag->items[0].value), 1);
    // The arguments pointed into the item being replaced. Freeing the old texts before copying the
    // new ones would have read freed memory.
    EXPECT_EQ(b.pairs(), (Pairs{{"x", "1"}}));
    EXPECT_TRUE(b.invariantsHold());
}

TEST(PropertyBagSet, RejectsNulls)
{
    Bag b;
    EXPECT_EQ(propertyBagSet(&b.bag, "k", "v"), 0) << "no bag yet";
    ASSERT_EQ(propertyBagReserve(&b.bag, 1), 1);
    EXPECT_EQ(propertyBagSet(nullptr, "k", "v"), 0);
    EXPECT_EQ(propertyBagSet(&b.bag, nullptr, "v"), 0);
    EXPECT_EQ(propertyBagSet(&b.bag, "k", nullptr), 0);
    EXPECT_EQ(propertyBagSetAt(nullptr, 0, "k", "v"), 0);
    EXPECT_EQ(propertyBagSetAt(&b.bag, 0, nullptr, "v"), 0);
    EXPECT_EQ(propertyBagSetAt(&b.bag, 0, "k", nullptr), 0);
    EXPECT_EQ(b.bag->count, 0u);
    EXPECT_TRUE(b.invariantsHold());
    EXPECT_EQ(propertyBagSet(&b.bag, "", ""), 1) << "empty texts are texts";

    Bag none;
    EXPECT_EQ(propertyBagSetAt(&none.bag, 0, "k", "v"), 0) << "no bag yet";
    EXPECT_EQ(none.bag, nullptr);
}

TEST(PropertyBagSetAt, AppendsIntoCapacityZero)
{
    Bag b;
    ASSERT_EQ(propertyBagReserve(&b.bag, 0), 1);
    // Index 0 equals the count, which makes this an append although no slot exists yet.
    ASSERT_EQ(propertyBagSetAt(&b.bag, 0, "a", "1"), 1);
    EXPECT_EQ(b.bag->capacity, uint64_t{PROPERTY_BAG_FIRST_CAPACITY});
    EXPECT_EQ(b.pairs(), (Pairs{{"a", "1"}}));
    EXPECT_TRUE(b.invariantsHold());
}

TEST(PropertyBagSetAt, ReplaceAppendAndRefuse)
{
    Bag b;
    ASSERT_EQ(propertyBagReserve(&b.bag, 2), 1);
    ASSERT_EQ(propertyBagSetAt(&b.bag, 0, "a", "1"), 1);
    ASSERT_EQ(propertyBagSetAt(&b.bag, 1, "b", "2"), 1);
    ASSERT_EQ(propertyBagSetAt(&b.bag, 2, "c", "3"), 1) << "append into a full bag grows it";
    EXPECT_EQ(b.bag->capacity, 4u);
    ASSERT_EQ(propertyBagSetAt(&b.bag, 0, "z", "9"), 1) << "replace rewrites the key too";

    // The count is 3, so 3 is the only index that appends. Writing at 4 would leave a gap at 3.
    EXPECT_EQ(propertyBagSetAt(&b.bag, 4, "d", "4"), 0) << "above count, below capacity";
    EXPECT_EQ(propertyBagSetAt(&b.bag, 9, "d", "4"), 0);
    // Keys stay unique: a key held elsewhere is refused.
    EXPECT_EQ(propertyBagSetAt(&b.bag, 1, "c", "x"), 0);
    // Index 3 would be a valid append, so the refusal comes from the key b alone, which index 1
    // holds.
    EXPECT_EQ(propertyBagSetAt(&b.bag, 3, "b", "x"), 0);
    ASSERT_EQ(propertyBagSetAt(&b.bag, 2, "c", "33"), 1) << "its own index is fine";

    EXPECT_EQ(b.pairs(), (Pairs{{"z", "9"}, {"b", "2"}, {"c", "33"}}));
    EXPECT_TRUE(b.invariantsHold());
}

TEST(PropertyBagMerge, Cases)
{
    Bag target;
    Bag source;
    // Capacity 1 is used up by one item, so the later merge has to grow the target while it runs.
    ASSERT_EQ(propertyBagReserve(&target.bag, 1), 1);
    ASSERT_EQ(propertyBagSet(&target.bag, "a", "1"), 1);
    ASSERT_EQ(propertyBagReserve(&source.bag, 0), 1);

    EXPECT_EQ(propertyBagMerge(&target.bag, nullptr), 0);
    EXPECT_EQ(propertyBagMerge(nullptr, source.bag), 0);
    EXPECT_EQ(propertyBagMerge(&target.bag, source.bag), 1) << "empty source";
    EXPECT_EQ(target.pairs(), (Pairs{{"a", "1"}}));

    ASSERT_EQ(propertyBagSet(&source.bag, "b", "2"), 1);
    ASSERT_EQ(propertyBagSet(&source.bag, "a", "x"), 1);
    ASSERT_EQ(propertyBagSet(&source.bag, "c", "3"), 1);
    EXPECT_EQ(propertyBagMerge(&target.bag, source.bag), 1);
    // The value of a is replaced in place at index 0; b and c are appended in the order of the
    // source.
    EXPECT_EQ(target.pairs(), (Pairs{{"a", "x"}, {"b", "2"}, {"c", "3"}}));
    EXPECT_EQ(source.pairs(), (Pairs{{"b", "2"}, {"a", "x"}, {"c", "3"}}));

    // Source and target are the same items here, so each key is found at its own place and nothing
    // is added.
    EXPECT_EQ(propertyBagMerge(&target.bag, target.bag), 1) << "into itself";
    EXPECT_EQ(target.pairs(), (Pairs{{"a", "x"}, {"b", "2"}, {"c", "3"}}));
    EXPECT_TRUE(target.invariantsHold());

    Bag none;
    EXPECT_EQ(propertyBagMerge(&none.bag, source.bag), 0) << "no target bag";
}

TEST(PropertyBagAccess, RangeFindDestroyAndHelpers)
{
    EXPECT_EQ(propertyBagBegin(nullptr), nullptr);
    EXPECT_EQ(propertyBagEnd(nullptr), nullptr);
    EXPECT_EQ(propertyBagFind(nullptr, "a"), -1);

    PropertyBag* bag = nullptr;
    ASSERT_EQ(propertyBagReserve(&bag, 8), 1);
    for (const char* key : {"a", "b", "c"})
        ASSERT_EQ(propertyBagSet(&bag, key, key), 1);
    // The range ends at the count, 3, not at the capacity, 8.
    EXPECT_EQ(propertyBagEnd(bag) - propertyBagBegin(bag), 3);
    EXPECT_EQ(propertyBagFind(bag, "c"), 2);

    propertyBagDestroy(&bag);
    EXPECT_EQ(bag, nullptr);
    // The first call nulled the pointer, so a second destroy finds nothing to free.
    propertyBagDestroy(&bag);
    propertyBagDestroy(nullptr);

    EXPECT_EQ(propertyBagStrdup(nullptr), nullptr);
    char* copy = propertyBagStrdup("text");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "text");
    propertyBagFreeString(&copy);
    EXPECT_EQ(copy, nullptr);
    propertyBagFreeString(&copy);
    propertyBagFreeString(nullptr);

    // The items point to a local array that was never allocated on the heap, so clearing must only
    // null the pointers and not free them.
    PropertyBagItem items[4];
    char k[] = "k";
    for (PropertyBagItem& item : items)
        item = PropertyBagItem{k, k};
    // The end index is excluded: items 1 and 2 are cleared, 0 and 3 stay.
    propertyBagClearRange(items, 1, 3);
    EXPECT_EQ(items[0].key, k);
    EXPECT_EQ(items[1].key, nullptr);
    EXPECT_EQ(items[2].value, nullptr);
    EXPECT_EQ(items[3].key, k);
    // An empty range, a reversed range and a null array are all accepted and change nothing.
    propertyBagClearRange(items, 3, 3);
    propertyBagClearRange(items, 3, 1);
    propertyBagClearRange(nullptr, 0, 4);
    EXPECT_EQ(items[3].key, k);
}
