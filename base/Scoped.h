// One owner family for every Windows resource the tree holds: each owner
// releases what it holds when it goes out of scope, on every path. A new kind
// of resource gets a traits struct here, not a class of its own.
#pragma once

#include <windows.h>

#include <bcrypt.h>
#include <objbase.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
#include <winstring.h>

#include <atomic>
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

    // Releasing keeps the thread's last error, so a caller can still read the
    // error of the call that failed after the owners it held have gone. Handing
    // an owner what it already holds changes nothing: closing it first would
    // leave the owner holding a released resource.
    void reset(T value = T{}) noexcept
    {
        if (value == value_) {
            return;
        }
        if (Traits::IsHeld(value_)) {
            const DWORD error = GetLastError();
            Traits::Close(value_);
            SetLastError(error);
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
    // The predefined roots (HKEY_LOCAL_MACHINE and the rest, values with bit 31
    // set, sign-extended) are never closed: they are not ours. Opened keys are
    // kernel handles, far below that bit.
    static bool IsHeld(HKEY key) noexcept
    {
        return key != nullptr && (reinterpret_cast<ULONG_PTR>(key) & 0x80000000u) == 0;
    }
    static void Close(HKEY key) noexcept { RegCloseKey(key); }
};

struct ModuleTraits
{
    static bool IsHeld(HMODULE module) noexcept { return module != nullptr; }
    static void Close(HMODULE module) noexcept { FreeLibrary(module); }
};

// Memory the system allocated for us with LocalAlloc (string SIDs, security
// descriptors from SDDL, FormatMessage buffers, CommandLineToArgvW).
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

struct FindHandleTraits
{
    static bool IsHeld(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { FindClose(h); }
};

// A change notification from FindFirstChangeNotificationW.
struct ChangeNotificationTraits
{
    static bool IsHeld(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { FindCloseChangeNotification(h); }
};

// A SID built with AllocateAndInitializeSid.
struct AllocatedSidTraits
{
    static bool IsHeld(PSID sid) noexcept { return sid != nullptr; }
    static void Close(PSID sid) noexcept { FreeSid(sid); }
};

// Memory from CoTaskMemAlloc, as shell and COM calls hand it out.
template <typename Pointer>
struct CoTaskMemTraits
{
    static bool IsHeld(Pointer p) noexcept { return p != nullptr; }
    static void Close(Pointer p) noexcept { CoTaskMemFree(const_cast<void*>(static_cast<const void*>(p))); }
};

// A C string allocated with new[].
template <typename Char>
struct HeapStringTraits
{
    static bool IsHeld(Char* p) noexcept { return p != nullptr; }
    static void Close(Char* p) noexcept { delete[] p; }
};

// A COM interface pointer: one reference, released once.
template <typename Interface>
struct ComPtrTraits
{
    static bool IsHeld(Interface* p) noexcept { return p != nullptr; }
    static void Close(Interface* p) noexcept { p->Release(); }
};

struct BCryptAlgorithmTraits
{
    static bool IsHeld(BCRYPT_ALG_HANDLE h) noexcept { return h != nullptr; }
    static void Close(BCRYPT_ALG_HANDLE h) noexcept { BCryptCloseAlgorithmProvider(h, 0); }
};

struct BCryptHashTraits
{
    static bool IsHeld(BCRYPT_HASH_HANDLE h) noexcept { return h != nullptr; }
    static void Close(BCRYPT_HASH_HANDLE h) noexcept { BCryptDestroyHash(h); }
};

// A Windows Runtime string handed to us (an out-parameter, WindowsCreateString).
// A string reference made with WindowsCreateStringReference lives in its
// caller's header and is never released.
struct HStringTraits
{
    static bool IsHeld(HSTRING s) noexcept { return s != nullptr; }
    static void Close(HSTRING s) noexcept { WindowsDeleteString(s); }
};

// A block from HeapAlloc on the process heap.
template <typename Pointer>
struct ProcessHeapTraits
{
    static bool IsHeld(Pointer p) noexcept { return p != nullptr; }
    static void Close(Pointer p) noexcept { HeapFree(GetProcessHeap(), 0, p); }
};

// A standard file stream that its holder keeps and opens for one operation:
// the owner closes the file when it goes, the stream object stays the
// holder's.
template <typename Stream>
struct OpenStreamTraits
{
    static bool IsHeld(Stream* stream) noexcept { return stream != nullptr; }
    static void Close(Stream* stream) noexcept
    {
        if (stream->is_open()) {
            stream->close();
        }
    }
};

// A resource opened through a call object that a test can replace (the
// utility library's call wrappers): it is released through the same object,
// so that a substitute sees the release as well as the open.
template <typename T, typename Api>
struct Through
{
    T value;
    Api* api;

    friend bool operator==(const Through& a, const Through& b) noexcept { return a.value == b.value && a.api == b.api; }
};

// Kind says which values are held; Release is the call object's member that
// gives the value back.
template <typename Kind, typename T, typename Api, auto Release>
struct ThroughTraits
{
    static bool IsHeld(const Through<T, Api>& r) noexcept { return r.api != nullptr && Kind::IsHeld(r.value); }
    static void Close(const Through<T, Api>& r) noexcept { (r.api->*Release)(r.value); }
};

// A certificate store from CertOpenStore.
struct CertStoreTraits
{
    static bool IsHeld(HCERTSTORE store) noexcept { return store != nullptr; }
    static void Close(HCERTSTORE store) noexcept { CertCloseStore(store, 0); }
};

// A certificate context that the holder must free (CertCreateCertificateContext,
// CertFindCertificateInStore). One given to CertDeleteCertificateFromStore is
// freed by that call: release() it first.
struct CertContextTraits
{
    static bool IsHeld(PCCERT_CONTEXT context) noexcept { return context != nullptr; }
    static void Close(PCCERT_CONTEXT context) noexcept { CertFreeCertificateContext(context); }
};

// An attribute list set up with InitializeProcThreadAttributeList in memory the
// caller keeps; the owner deletes the list, the memory stays the caller's and
// must outlive the owner.
struct ProcThreadAttributeListTraits
{
    static bool IsHeld(LPPROC_THREAD_ATTRIBUTE_LIST list) noexcept { return list != nullptr; }
    static void Close(LPPROC_THREAD_ATTRIBUTE_LIST list) noexcept { DeleteProcThreadAttributeList(list); }
};

// The state a verification kept (WinVerifyTrust with WTD_STATEACTION_VERIFY and
// the generic verification action), held while the state action still says so;
// closed by a second call with WTD_STATEACTION_CLOSE, without user interface.
struct WinTrustStateTraits
{
    static bool IsHeld(WINTRUST_DATA* data) noexcept
    {
        return data != nullptr && data->dwStateAction == WTD_STATEACTION_VERIFY;
    }
    static void Close(WINTRUST_DATA* data) noexcept
    {
        data->dwUIChoice = WTD_UI_NONE;
        data->dwStateAction = WTD_STATEACTION_CLOSE;
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, data);
    }
};

// The handles of a cryptographic provider and its hashes (HCRYPTPROV and
// HCRYPTHASH are ULONG_PTR): 0 is "nothing".
struct CryptHandleKind
{
    static bool IsHeld(ULONG_PTR h) noexcept { return h != 0; }
};

// A cryptographic provider acquired through Api, released with its
// ReleaseContext(provider, 0).
template <typename Api>
struct ApiCryptProviderTraits
{
    static bool IsHeld(const Through<ULONG_PTR, Api>& r) noexcept { return r.api != nullptr && r.value != 0; }
    static void Close(const Through<ULONG_PTR, Api>& r) noexcept { r.api->ReleaseContext(r.value, 0); }
};

// A window, destroyed by the thread that made it (only that thread may).
struct WindowTraits
{
    static bool IsHeld(HWND window) noexcept { return window != nullptr; }
    static void Close(HWND window) noexcept { DestroyWindow(window); }
};

// A window class registered by a module: unregistered by its atom and that
// module once no window of it is left.
struct RegisteredClass
{
    ATOM atom;
    HINSTANCE instance;

    friend bool operator==(const RegisteredClass& a, const RegisteredClass& b) noexcept
    {
        return a.atom == b.atom && a.instance == b.instance;
    }
};
struct RegisteredClassTraits
{
    static bool IsHeld(const RegisteredClass& c) noexcept { return c.atom != 0; }
    static void Close(const RegisteredClass& c) noexcept { UnregisterClassW(MAKEINTATOM(c.atom), c.instance); }
};

using Handle = Owner<HANDLE, HandleTraits>;
// A token is a kernel handle; the name says what the holder expects.
using Token = Handle;
using RegKey = Owner<HKEY, RegKeyTraits>;
// A module reference taken with GetModuleHandleExW or LoadLibrary.
using Module = Owner<HMODULE, ModuleTraits>;
template <typename Pointer>
using LocalMemory = Owner<Pointer, LocalMemoryTraits<Pointer>>;
using SecurityDescriptor = LocalMemory<PSECURITY_DESCRIPTOR>;
using MappedView = Owner<void*, MappedViewTraits>;
using FindHandle = Owner<HANDLE, FindHandleTraits>;
using ChangeNotification = Owner<HANDLE, ChangeNotificationTraits>;
using AllocatedSid = Owner<PSID, AllocatedSidTraits>;
template <typename Pointer>
using CoTaskMem = Owner<Pointer, CoTaskMemTraits<Pointer>>;
using CoTaskMemString = CoTaskMem<wchar_t*>;
template <typename Char>
using HeapString = Owner<Char*, HeapStringTraits<Char>>;
template <typename Interface>
using ComPtr = Owner<Interface*, ComPtrTraits<Interface>>;
using BCryptAlgorithm = Owner<BCRYPT_ALG_HANDLE, BCryptAlgorithmTraits>;
using BCryptHash = Owner<BCRYPT_HASH_HANDLE, BCryptHashTraits>;
using HString = Owner<HSTRING, HStringTraits>;
template <typename Pointer>
using ProcessHeapMemory = Owner<Pointer, ProcessHeapTraits<Pointer>>;
template <typename Stream>
using OpenStream = Owner<Stream*, OpenStreamTraits<Stream>>;
// A key opened through Api and closed with its RegCloseKey.
template <typename Api>
using ApiRegKey = Owner<Through<HKEY, Api>, ThroughTraits<RegKeyTraits, HKEY, Api, &Api::RegCloseKey>>;
// A kernel handle opened through Api and closed with its CloseHandle.
template <typename Api>
using ApiHandle = Owner<Through<HANDLE, Api>, ThroughTraits<HandleTraits, HANDLE, Api, &Api::CloseHandle>>;
// A SID built through Api (AllocateAndInitializeSid) and freed with its FreeSid.
template <typename Api>
using ApiAllocatedSid = Owner<Through<PSID, Api>, ThroughTraits<AllocatedSidTraits, PSID, Api, &Api::FreeSid>>;

using CertStore = Owner<HCERTSTORE, CertStoreTraits>;
using CertContext = Owner<PCCERT_CONTEXT, CertContextTraits>;
using ProcThreadAttributeList = Owner<LPPROC_THREAD_ATTRIBUTE_LIST, ProcThreadAttributeListTraits>;
// Declare a class owner before the owners of its windows, so that the windows
// go first.
using Window = Owner<HWND, WindowTraits>;
using WindowClass = Owner<RegisteredClass, RegisteredClassTraits>;
// Refers to the caller's WINTRUST_DATA, which must outlive it.
using WinTrustState = Owner<WINTRUST_DATA*, WinTrustStateTraits>;

// A cryptographic provider acquired through Api and released with its
// ReleaseContext; a hash made through Api and destroyed with its DestroyHash.
template <typename Api>
using ApiCryptProvider = Owner<Through<ULONG_PTR, Api>, ApiCryptProviderTraits<Api>>;
template <typename Api>
using ApiCryptHash = Owner<Through<ULONG_PTR, Api>, ThroughTraits<CryptHandleKind, ULONG_PTR, Api, &Api::DestroyHash>>;

// A buffer that a network-management call allocated through Api (LPBYTE*
// out-parameter), freed with its NetApiBufferFree.
struct NetApiBufferKind
{
    static bool IsHeld(LPBYTE buffer) noexcept { return buffer != nullptr; }
};
template <typename Api>
using ApiNetApiBuffer = Owner<Through<LPBYTE, Api>, ThroughTraits<NetApiBufferKind, LPBYTE, Api, &Api::NetApiBufferFree>>;

// A record of the Azure AD join query handed out through Api (Record**
// out-parameter), freed with its NetFreeAadJoinInformation.
struct RecordPointerKind
{
    template <typename Record>
    static bool IsHeld(Record* record) noexcept
    {
        return record != nullptr;
    }
};
template <typename Record, typename Api>
using ApiAadJoinRecord =
    Owner<Through<Record*, Api>, ThroughTraits<RecordPointerKind, Record*, Api, &Api::NetFreeAadJoinInformation>>;

// The calls an impersonation makes. Members are named after the calls, so
// that a table of calls that a test replaces (with members of the same names)
// can stand in for the platform's.
struct ImpersonationCalls
{
    decltype(&::OpenThreadToken) OpenThreadToken;
    decltype(&::ImpersonateLoggedOnUser) ImpersonateLoggedOnUser;
    decltype(&::SetThreadToken) SetThreadToken;
    decltype(&::RevertToSelf) RevertToSelf;
    decltype(&::CloseHandle) CloseHandle;
};

// The addresses of imported functions are not constant expressions: the table
// is made on first use.
inline const ImpersonationCalls& PlatformImpersonationCalls()
{
    static const ImpersonationCalls calls = {&::OpenThreadToken, &::ImpersonateLoggedOnUser, &::SetThreadToken,
                                             &::RevertToSelf, &::CloseHandle};
    return calls;
}

// The calling thread impersonates a token for the life of the object. When it
// goes, the thread gets back the token it had before (a service impersonating
// its client goes on as that client), and reverts to itself only when it had
// none. A failed impersonation leaves the thread as it was, with the failing
// call's last error; so does a thread token that cannot be kept for putting
// back, since the thread could not be given it again.
template <typename Calls>
class BasicImpersonation
{
public:
    BasicImpersonation() noexcept = default;
    BasicImpersonation(HANDLE token, const Calls& calls) : calls_(&calls)
    {
        if (token == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return;
        }
        HANDLE saved = nullptr;
        if (!OpenTokenToPutBack(calls, saved)) {
            return;
        }
        saved_ = SavedToken({saved, &calls});
        active_ = calls.ImpersonateLoggedOnUser(token) != FALSE;
        if (active_) {
            begun_ = NextBeginning();
        } else {
            saved_.reset();
        }
    }
    ~BasicImpersonation() { revert(); }

    BasicImpersonation(BasicImpersonation&& other) noexcept
        : calls_(other.calls_), saved_(std::move(other.saved_)), active_(std::exchange(other.active_, false)),
          begun_(other.begun_)
    {
    }
    // Two impersonations of one thread nest: the one begun later is in effect
    // and holds the earlier one's identity for putting back. Whichever is
    // moved onto which, this owner then stands for the identity in effect and
    // its end gives the thread back what it had before both.
    BasicImpersonation& operator=(BasicImpersonation&& other) noexcept
    {
        if (this == &other) {
            return *this;
        }
        if (active_ && other.active_ && other.begun_ > begun_) {
            // The thread runs as the newer identity already; only the token
            // this owner saved is the one to give back.
            other.saved_.reset();
            other.active_ = false;
            return *this;
        }
        revert();
        calls_ = other.calls_;
        saved_ = std::move(other.saved_);
        active_ = std::exchange(other.active_, false);
        begun_ = other.begun_;
        return *this;
    }
    BasicImpersonation(const BasicImpersonation&) = delete;
    BasicImpersonation& operator=(const BasicImpersonation&) = delete;

    bool active() const noexcept { return active_; }
    explicit operator bool() const noexcept { return active_; }

    // Gives the thread back what it had; the last error stays as it was.
    // Should the old token not go back, the thread still stops running as
    // the impersonated user.
    void revert() noexcept
    {
        if (!active_) {
            return;
        }
        active_ = false;
        const DWORD error = GetLastError();
        if (!saved_ || !calls_->SetThreadToken(nullptr, saved_.get().value)) {
            calls_->RevertToSelf();
        }
        saved_.reset();
        SetLastError(error);
    }

private:
    using SavedToken = ApiHandle<const Calls>;

    // The thread's token, or null when it has none. Opened with the process's
    // own rights first, so that the identity the thread runs as does not
    // decide; a token whose access list leaves the process out (one a caller
    // made for itself) opens only as that identity, so that is tried next.
    static bool OpenTokenToPutBack(const Calls& calls, HANDLE& saved)
    {
        for (const BOOL asSelf : {TRUE, FALSE}) {
            saved = nullptr;
            if (calls.OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, asSelf, &saved)) {
                return true;
            }
            const DWORD error = GetLastError();
            saved = nullptr;
            if (error == ERROR_NO_TOKEN) {
                return true;
            }
            if (error != ERROR_ACCESS_DENIED) {
                return false;
            }
        }
        return false;
    }

    // Orders the impersonations begun in the process; of two that nest on one
    // thread the later one is in effect.
    static unsigned long long NextBeginning() noexcept
    {
        static std::atomic<unsigned long long> count{0};
        return ++count;
    }

    const Calls* calls_ = nullptr;
    SavedToken saved_; // the thread's token before; nothing when it had none
    bool active_ = false;
    unsigned long long begun_ = 0;
};

class Impersonation : public BasicImpersonation<ImpersonationCalls>
{
public:
    Impersonation() noexcept = default;
    explicit Impersonation(HANDLE token) : BasicImpersonation<ImpersonationCalls>(token, PlatformImpersonationCalls())
    {
    }
};

// COM initialised on the calling thread; uninitialised only when this object
// initialised it (S_OK or S_FALSE), never after RPC_E_CHANGED_MODE.
class ComInit
{
public:
    explicit ComInit(DWORD model = COINIT_APARTMENTTHREADED) noexcept : result_(CoInitializeEx(nullptr, model)) {}
    ~ComInit()
    {
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }
    ComInit(const ComInit&) = delete;
    ComInit& operator=(const ComInit&) = delete;

    HRESULT result() const noexcept { return result_; }
    bool succeeded() const noexcept { return SUCCEEDED(result_); }

private:
    HRESULT result_;
};

} // namespace Scoped
