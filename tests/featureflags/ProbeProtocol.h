#pragma once

// What the probe program hands to each query, shared by the probe and the tests
// that check what reached the stand-in library.
#include <cstdint>
#include <string>

namespace ffprobe
{
// Non-ASCII on purpose: the name must reach the library as wide text.
inline std::wstring Name(int slot)
{
    return L"feature-\u00df-" + std::to_wstring(slot);
}

// Full 64-bit values, so a truncated pointer shows.
inline void* Ptr(int slot, int position)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(0xF1A9000000000000ull + slot * 0x100u + position));
}

// High bit set, so a sign or width mix-up shows.
inline std::int32_t Int(int slot, int position)
{
    return static_cast<std::int32_t>(0x80000000u + static_cast<std::uint32_t>(slot) * 0x100u +
                                     static_cast<std::uint32_t>(position));
}

// Preset status of the string query, to see whether it was written.
constexpr std::int32_t kStatusSentinel = static_cast<std::int32_t>(0xDEADBEEFu);

constexpr int kSlotCount = 80;
} // namespace ffprobe
