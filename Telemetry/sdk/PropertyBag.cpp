#include "PropertyBag.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

bool arrayBytes(uint64_t n, std::size_t& bytes)
{
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(PropertyBagItem))
        return false;
    bytes = static_cast<std::size_t>(n) * sizeof(PropertyBagItem);
    return true;
}

// Position of key among the counted items, or -1.
int64_t findKey(const PropertyBag* bag, const char* key)
{
    for (uint64_t i = 0; i < bag->count; ++i)
    {
        if (std::strcmp(bag->items[i].key, key) == 0)
            return static_cast<int64_t>(i);
    }
    return -1;
}

bool growForAppend(PropertyBag** handle)
{
    PropertyBag* bag = *handle;
    if (bag->count < bag->capacity)
        return true;
    uint64_t next = PROPERTY_BAG_FIRST_CAPACITY;
    if (bag->capacity != 0)
    {
        if (bag->capacity > std::numeric_limits<uint64_t>::max() / 2)
            return false;
        next = bag->capacity * 2;
    }
    return propertyBagReserve(handle, next) == 1;
}

// Stores fresh copies of key and value at position; position == count appends.
// Both copies are made first so that a failed copy leaves the item intact and
// key or value may point into the bag itself.
int32_t storeAt(PropertyBag** handle, uint64_t position, const char* key, const char* value)
{
    if (position == (*handle)->count && !growForAppend(handle))
        return 0;

    char* keyCopy = propertyBagStrdup(key);
    char* valueCopy = propertyBagStrdup(value);
    if (!keyCopy || !valueCopy)
    {
        std::free(keyCopy);
        std::free(valueCopy);
        return 0;
    }

    PropertyBag* bag = *handle;
    PropertyBagItem& item = bag->items[position];
    propertyBagFreeString(&item.key);
    propertyBagFreeString(&item.value);
    item.key = keyCopy;
    item.value = valueCopy;
    if (position == bag->count)
        ++bag->count;
    return 1;
}

} // namespace

extern "C" {

int32_t propertyBagReserve(PropertyBag** handle, uint64_t n)
{
    if (!handle)
        return 0;

    PropertyBag* bag = *handle;
    // Dropping counted items would lose them unfreed; a bag never shrinks below its count.
    if (bag && n < bag->count)
        return 0;

    std::size_t bytes = 0;
    if (!arrayBytes(n, bytes))
        return 0;

    const bool created = bag == nullptr;
    if (created)
    {
        bag = static_cast<PropertyBag*>(std::calloc(1, sizeof(PropertyBag)));
        if (!bag)
            return 0;
    }

    if (n == 0)
    {
        // No array at all: realloc/calloc of 0 bytes may answer null or free.
        std::free(bag->items);
        bag->items = nullptr;
        bag->capacity = 0;
        *handle = bag;
        return 1;
    }

    PropertyBagItem* items = nullptr;
    if (bag->capacity != 0)
    {
        items = static_cast<PropertyBagItem*>(std::realloc(bag->items, bytes));
        if (items && n > bag->count)
            propertyBagClearRange(items, bag->count, n);
    }
    else
    {
        items = static_cast<PropertyBagItem*>(std::calloc(static_cast<std::size_t>(n), sizeof(PropertyBagItem)));
    }

    if (!items)
    {
        // A failed realloc leaves the old array in place and the bag intact.
        if (created)
            std::free(bag);
        return 0;
    }

    bag->items = items;
    bag->capacity = n;
    *handle = bag;
    return 1;
}

int32_t propertyBagSet(PropertyBag** handle, const char* key, const char* value)
{
    if (!handle || !*handle || !key || !value)
        return 0;
    const int64_t found = findKey(*handle, key);
    const uint64_t position = found >= 0 ? static_cast<uint64_t>(found) : (*handle)->count;
    return storeAt(handle, position, key, value);
}

int32_t propertyBagSetAt(PropertyBag** handle, uint64_t index, const char* key, const char* value)
{
    if (!handle || !*handle || !key || !value)
        return 0;
    PropertyBag* bag = *handle;
    if (index > bag->count)
        return 0;
    // Keys stay unique: the key may only be rewritten where it already is.
    const int64_t found = findKey(bag, key);
    if (found >= 0 && static_cast<uint64_t>(found) != index)
        return 0;
    return storeAt(handle, index, key, value);
}

int32_t propertyBagMerge(PropertyBag** target, const PropertyBag* source)
{
    if (!target || !*target || !source)
        return 0;
    // Read the source's count once: merging a bag into itself never appends.
    const uint64_t count = source->count;
    for (uint64_t i = 0; i < count; ++i)
    {
        if (propertyBagSet(target, source->items[i].key, source->items[i].value) != 1)
            return 0;
    }
    return 1;
}

int64_t propertyBagFind(const PropertyBag* bag, const char* key)
{
    if (!bag || !key || bag->count == 0)
        return -1;
    return findKey(bag, key);
}

const PropertyBagItem* propertyBagBegin(const PropertyBag* bag)
{
    return bag ? bag->items : nullptr;
}

const PropertyBagItem* propertyBagEnd(const PropertyBag* bag)
{
    if (!bag || !bag->items)
        return nullptr;
    return bag->items + bag->count;
}

void propertyBagDestroy(PropertyBag** handle)
{
    if (!handle || !*handle)
        return;
    PropertyBag* bag = *handle;
    for (uint64_t i = 0; i < bag->count; ++i)
    {
        propertyBagFreeString(&bag->items[i].key);
        propertyBagFreeString(&bag->items[i].value);
    }
    std::free(bag->items);
    std::free(bag);
    *handle = nullptr;
}

char* propertyBagStrdup(const char* text)
{
    if (!text)
        return nullptr;
    const std::size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::calloc(length + 1, 1));
    if (copy)
        std::memcpy(copy, text, length);
    return copy;
}

void propertyBagFreeString(char** text)
{
    if (!text || !*text)
        return;
    std::free(*text);
    *text = nullptr;
}

void propertyBagClearRange(PropertyBagItem* items, uint64_t from, uint64_t to)
{
    if (!items || from >= to)
        return;
    std::memset(items + from, 0, static_cast<std::size_t>(to - from) * sizeof(PropertyBagItem));
}

} // extern "C"
