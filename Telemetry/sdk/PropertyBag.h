#pragma once

/* A growable list of unique-keyed string pairs that C code can build and hand
 * to the telemetry kit. Everything it owns comes from the C heap.
 *
 * Invariants: count <= capacity; the first count items hold non-null key and
 * value; items from count to capacity are zero; keys are unique (compared
 * byte for byte). Functions returning int32_t give 1 on success, 0 on
 * failure; a failed call keeps every counted pair, though a set may leave the
 * array grown and a merge keeps the pairs it set before the failure. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PropertyBagItem
{
    char* key;
    char* value;
} PropertyBagItem;

typedef struct PropertyBag
{
    uint64_t capacity;
    uint64_t count;
    PropertyBagItem* items;
} PropertyBag;

/* Creates the bag when *bag is null, then sizes the array to n items.
 * Fails, changing nothing, when n is below the bag's count. */
int32_t propertyBagReserve(PropertyBag** bag, uint64_t n);

/* Replaces the value of an existing key, else appends the pair. A full bag
 * doubles its capacity; a bag of capacity 0 grows to PROPERTY_BAG_FIRST_CAPACITY. */
int32_t propertyBagSet(PropertyBag** bag, const char* key, const char* value);

/* Writes the pair at index: below count replaces, at count appends, above
 * count fails. Fails as well when the key is held by another item. */
int32_t propertyBagSetAt(PropertyBag** bag, uint64_t index, const char* key, const char* value);

/* Sets every pair of source into the target, in order, stopping at the first
 * failure (pairs set before it stay). */
int32_t propertyBagMerge(PropertyBag** target, const PropertyBag* source);

/* Index of key, or -1. */
int64_t propertyBagFind(const PropertyBag* bag, const char* key);

/* First item and one past the last counted item; null for a null bag. */
const PropertyBagItem* propertyBagBegin(const PropertyBag* bag);
const PropertyBagItem* propertyBagEnd(const PropertyBag* bag);

/* Releases everything and sets *bag to null. */
void propertyBagDestroy(PropertyBag** bag);

/* Heap copy including the NUL; null for a null string or a failed allocation. */
char* propertyBagStrdup(const char* text);

/* Frees *text and sets it to null. */
void propertyBagFreeString(char** text);

/* Zero-fills items [from, to) without releasing anything. */
void propertyBagClearRange(PropertyBagItem* items, uint64_t from, uint64_t to);

#define PROPERTY_BAG_FIRST_CAPACITY 4u

#ifdef __cplusplus
}
#endif
