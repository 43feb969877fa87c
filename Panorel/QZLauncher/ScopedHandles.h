// Owners of the launcher's Windows resources: each releases what it holds when
// it goes out of scope, on every path.
#pragma once

#include <windows.h>

#include <utility>

namespace Scoped {

// One resource of type T, released by Traits::Close; Traits::IsHeld tells a
// held value from "nothing". Moves hand the resource on; copies are refused.
template <typename T, typename Traits>
class Owner
{
public:
    Owner() noexcept = default;
    explicit Owner(T value) noexcept : value_(value) {}
    ~Owner() { reset(); }

    Owner(Owner&& other) noexcept : value_(other.release()) {}
    Owner& operator=(Owner&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    T get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return Traits::IsHeld(value_); }

    // For a call that writes the resource into an output argument: whatever
    // was held is released first.
    T* put() noexcept
    {
        reset();
        return &value_;
    }

    // Gives the resource up without releasing it. Also how a value that a
    // failed call left in the output argument is dropped: it was never ours.
    T release() noexcept
    {
        T value = value_;
        value_ = T{};
        return value;
    }

    void reset(T value = T{}) noexcept
    {
        if (Traits::IsHeld(value_)) {
            Traits::Close(value_);
        }
        value_ = value;
    }

private:
    T value_{};
};

struct HandleTraits
{
    // Neither null nor INVALID_HANDLE_VALUE is ever a handle to close.
    static bool IsHeld(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { CloseHandle(h); }
};

struct RegKeyTraits
{
    static bool IsHeld(HKEY key) noexcept { return key != nullptr; }
    static void Close(HKEY key) noexcept { RegCloseKey(key); }
};

// Memory the system allocated for us with LocalAlloc.
template <typename Pointer>
struct LocalMemoryTraits
{
    static bool IsHeld(Pointer p) noexcept { return p != nullptr; }
    static void Close(Pointer p) noexcept { LocalFree(reinterpret_cast<HLOCAL>(p)); }
};

struct MappedViewTraits
{
    static bool IsHeld(void* view) noexcept { return view != nullptr; }
    static void Close(void* view) noexcept { UnmapViewOfFile(view); }
};

struct ModuleTraits
{
    static bool IsHeld(HMODULE module) noexcept { return module != nullptr; }
    static void Close(HMODULE module) noexcept { FreeLibrary(module); }
};

using Handle = Owner<HANDLE, HandleTraits>;
using RegKey = Owner<HKEY, RegKeyTraits>;
template <typename Pointer>
using LocalMemory = Owner<Pointer, LocalMemoryTraits<Pointer>>;
using MappedView = Owner<void*, MappedViewTraits>;
// A module reference taken with GetModuleHandleExW or LoadLibrary.
using Module = Owner<HMODULE, ModuleTraits>;

} // namespace Scoped
