// Process-wide seams: a table of calls that production code reads and a test
// replaces for a while. One pattern for every such table in the tree:
//
//   // in the unit that makes the calls
//   const FooCalls& PlatformFooCalls();          // the platform's own calls
//   Seam::Hook<FooCalls>& FooCallsHook();        // the table in use
//   ... FooCallsHook().current().createThing(...) ...
//
//   // in a test
//   FooCalls calls = PlatformFooCalls();
//   calls.createThing = &FailingCreateThing;
//   Seam::ScopedOverride<FooCalls> fail(FooCallsHook(), calls);
//
// The hook is an atomic pointer to a constant table, so a host thread that
// reads it while a test swaps it sees the old table or the new one, never half
// of each. A hook made from a constant-initialised table is itself constant-
// initialised, so it serves static initialisers that run before any other.
//
// What the pattern does not do is keep a replaced table alive: an override
// begins and ends while no other thread is inside the calls it replaces (a test
// joins its own threads first). Production code never writes a hook.
#pragma once

#include <atomic>

namespace Seam {

template <typename Table>
class ScopedOverride;

// The table in use: the platform's own unless a test has put another in place.
template <typename Table>
class Hook
{
public:
    constexpr explicit Hook(const Table& platform) noexcept : platform_(&platform), current_(&platform) {}
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;

    // Read once per operation and keep the reference for its calls: one
    // operation then never mixes two tables.
    const Table& current() const noexcept { return *current_.load(std::memory_order_acquire); }
    const Table& platform() const noexcept { return *platform_; }

private:
    friend class ScopedOverride<Table>;

    const Table* exchange(const Table* table) noexcept
    {
        return current_.exchange(table, std::memory_order_acq_rel);
    }

    const Table* const platform_;
    std::atomic<const Table*> current_;
};

// A test's table for the life of the object; the table it replaced comes back
// when it goes. The override keeps its own copy, so the caller's table may be a
// temporary. Overrides nest: they end in the reverse order of their start.
template <typename Table>
class ScopedOverride
{
public:
    ScopedOverride(Hook<Table>& hook, const Table& table) noexcept
        : hook_(hook), table_(table), previous_(hook.exchange(&table_))
    {
    }
    ~ScopedOverride() { hook_.exchange(previous_); }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

    // The table that was in use before this override.
    const Table& previous() const noexcept { return *previous_; }

private:
    Hook<Table>& hook_;
    const Table table_;
    const Table* const previous_;
};

} // namespace Seam
