// Stand-in for the system's SMBIOS runtime class, which Wine lacks: an
// in-process Windows Runtime library whose activation factory answers the
// statics interface with a serial number the test sets. Its interfaces are
// laid out by hand, slot by slot, so that it does not share the library's own
// declaration of the interface it checks.
#include <windows.h>

#include <winstring.h>

#include <cwchar>

namespace {

const wchar_t kClassName[] = L"Windows.System.Profile.SystemManufacturers.SmbiosInformation";

constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kIidInspectable = {0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};
constexpr GUID kIidActivationFactory = {0x00000035, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kIidSmbiosStatics = {0x080cca7c, 0x637c, 0x48c4, {0xb7, 0x28, 0xf9, 0x27, 0x38, 0x12, 0xdb, 0x8e}};

// Both interfaces: IUnknown's three slots, IInspectable's three, then one of
// their own (ActivateInstance, or the serial-number getter).
struct Vtable
{
    HRESULT(STDMETHODCALLTYPE* queryInterface)(void* self, REFIID iid, void** out);
    ULONG(STDMETHODCALLTYPE* addRef)(void* self);
    ULONG(STDMETHODCALLTYPE* release)(void* self);
    HRESULT(STDMETHODCALLTYPE* getIids)(void* self, ULONG* count, IID** iids);
    HRESULT(STDMETHODCALLTYPE* getRuntimeClassName)(void* self, HSTRING* name);
    HRESULT(STDMETHODCALLTYPE* getTrustLevel)(void* self, int* level);
    HRESULT(STDMETHODCALLTYPE* seventh)(void* self, void* out);
};

struct Interface
{
    const Vtable* vtable;
};

LONG gReferences = 0;
LONG gSerialReads = 0;
HRESULT gSerialResult = S_OK;
wchar_t gSerial[512] = {};
UINT32 gSerialLength = 0;
bool gSerialIsNull = true;
bool gSerialSet = false;

Interface gFactory;
Interface gStatics;

HRESULT STDMETHODCALLTYPE QueryInterface(void*, REFIID iid, void** out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    if (IsEqualGUID(iid, kIidUnknown) || IsEqualGUID(iid, kIidInspectable) || IsEqualGUID(iid, kIidActivationFactory)) {
        *out = &gFactory;
    } else if (IsEqualGUID(iid, kIidSmbiosStatics)) {
        *out = &gStatics;
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    InterlockedIncrement(&gReferences);
    return S_OK;
}

ULONG STDMETHODCALLTYPE AddRef(void*)
{
    return static_cast<ULONG>(InterlockedIncrement(&gReferences));
}

ULONG STDMETHODCALLTYPE Release(void*)
{
    return static_cast<ULONG>(InterlockedDecrement(&gReferences));
}

HRESULT STDMETHODCALLTYPE GetIids(void*, ULONG* count, IID** iids)
{
    *count = 0;
    *iids = nullptr;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE GetRuntimeClassName(void*, HSTRING* name)
{
    return WindowsCreateString(kClassName, static_cast<UINT32>(wcslen(kClassName)), name);
}

HRESULT STDMETHODCALLTYPE GetTrustLevel(void*, int* level)
{
    *level = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ActivateInstance(void*, void* out)
{
    *static_cast<void**>(out) = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE GetSerialNumber(void*, void* out)
{
    InterlockedIncrement(&gSerialReads);
    auto* value = static_cast<HSTRING*>(out);
    *value = nullptr;
    if (FAILED(gSerialResult)) {
        return gSerialResult;
    }
    if (gSerialIsNull) {
        return S_OK;
    }
    return WindowsCreateString(gSerial, gSerialLength, value);
}

const Vtable kFactoryVtable = {QueryInterface, AddRef, Release, GetIids, GetRuntimeClassName, GetTrustLevel,
                               ActivateInstance};
const Vtable kStaticsVtable = {QueryInterface, AddRef, Release, GetIids, GetRuntimeClassName, GetTrustLevel,
                               GetSerialNumber};

} // namespace

extern "C" {

__declspec(dllexport) HRESULT WINAPI DllGetActivationFactory(HSTRING classId, void** factory)
{
    if (factory == nullptr) {
        return E_POINTER;
    }
    *factory = nullptr;
    UINT32 length = 0;
    const wchar_t* name = WindowsGetStringRawBuffer(classId, &length);
    if (length != wcslen(kClassName) || wcsncmp(name, kClassName, length) != 0) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    // A process that never set a serial takes it from its environment.
    if (!gSerialSet) {
        const DWORD found = GetEnvironmentVariableW(L"QZ_STANDIN_SMBIOS_SERIAL", gSerial, 511);
        if (found > 0 && found < 511) {
            gSerialLength = found;
            gSerialIsNull = false;
        }
        gSerialSet = true;
    }
    gFactory.vtable = &kFactoryVtable;
    gStatics.vtable = &kStaticsVtable;
    InterlockedIncrement(&gReferences);
    *factory = &gFactory;
    return S_OK;
}

// What the next serial-number reads answer (otherwise the environment's
// QZ_STANDIN_SMBIOS_SERIAL, or a null string): the text (length units, embedded
// NULs allowed; null text: a null string) and the call's result.
__declspec(dllexport) void WINAPI StandinSetSerial(const wchar_t* text, UINT32 length, HRESULT result)
{
    gSerialSet = true;
    gSerialResult = result;
    gSerialIsNull = text == nullptr;
    gSerialLength = 0;
    if (text != nullptr) {
        gSerialLength = length < 511 ? length : 511;
        wmemcpy(gSerial, text, gSerialLength);
    }
}

// References held on the factory object by its users.
__declspec(dllexport) LONG WINAPI StandinReferences()
{
    return gReferences;
}

__declspec(dllexport) LONG WINAPI StandinSerialReads()
{
    return gSerialReads;
}

} // extern "C"
