// The type library that TyxoPrinter.dll carries, read back through OLE Automation and
// checked against the library's published face, written out here by hand: every member
// with its dispatch id, kind, parameters and help text, every enumeration, the coclasses.
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestConfig.h"
#include "TyxoPrinter.h"
#include "core/StringConversion.h"

namespace {

using Microsoft::WRL::ComPtr;
using tyxo::NarrowString;

// Deleter for strings that OLE allocates. A BSTR points just past a hidden length prefix, so only
// SysFreeString may free it; delete or free would be handed the wrong address.
struct BstrFree {
    void operator()(wchar_t* text) const { ::SysFreeString(text); }
};
using OwnedBstr = std::unique_ptr<wchar_t, BstrFree>;

// Takes ownership of the BSTR, so a caller must neither free it nor read it afterwards. The length
// comes from SysStringLen rather than a search for a terminator. A null BSTR, which OLE treats as
// an empty string, becomes an empty std::string.
std::string Text(BSTR text) {
    // Owned before the conversion starts, so the BSTR is freed even if building either string
    // throws.
    OwnedBstr owned(text);
    return text ? NarrowString(std::wstring(text, ::SysStringLen(text))) : std::string();
}

// Turns a GUID into its braced text, so that a failed comparison prints two readable ids and the
// same text can be searched for in the registration scripts.
std::string GuidText(const GUID& guid) {
    // The braced form has 32 digits, 4 hyphens and 2 braces, 38 characters; with the terminator it
    // needs 39, so 40 is enough.
    wchar_t text[40] = {};
    ::StringFromGUID2(guid, text, 40);
    return NarrowString(text);
}

// ---------------------------------------------------------------------------------------
// The expected face. Parameters read "direction type name; ..." with the direction "in",
// "out" or "out, retval"; a property put's value is unnamed.

enum class Kind { Method, Get, Put };

// One row for each function, not for each name: a readable and writable property takes two rows
// with the same id, as EthernetOpenTimeout does with 9 for its get and its put.
struct Member {
    DISPID id;
    Kind kind;
    // Also the source of the expected help text, which is "method " or "property " followed by
    // this name.
    const char* name;
    const char* parameters;
};

// A row's position is its index for GetFuncDesc and fixes its expected virtual table slot, so
// moving a row changes what is tested even when its id stays the same.
struct Interface {
    const char* name;
    std::vector<Member> members;  // in the order of the virtual table
};

// Ids and slots are separate numberings. Id 9 fills two rows and id 31 is absent, so
// GetJobCountInfo has id 32 but row index 31, which puts it in slot 7 + 31 = 38.
const Interface kJob{"IJob", {
    {1, Kind::Method, "GetBroadcastConfiguration", "out long* retries; out float* timeout; out long* maxDevices"},
    {2, Kind::Method, "SetBroadcastConfiguration", "in long retries; in float timeout; in long maxDevices"},
    {3, Kind::Method, "GetPrinters", "in ConnectionTypeEnum conType; out VARIANT* printerList"},
    {4, Kind::Method, "Open", "in BSTR deviceName; out, retval short* alarmCode"},
    {5, Kind::Method, "Close", ""},
    {6, Kind::Method, "GetSDKProductVersion", "out BSTR* productVersion"},
    {7, Kind::Method, "GetSDKVersion", "out unsigned char* major; out unsigned char* minor; out unsigned char* build; out unsigned char* revision"},
    {8, Kind::Get, "IsOpen", "out, retval VARIANT_BOOL* pVal"},
    {9, Kind::Get, "EthernetOpenTimeout", "out, retval float* seconds"},
    {9, Kind::Put, "EthernetOpenTimeout", "in float"},
    {10, Kind::Get, "Utilities", "out, retval IUtilities** pVal"},
    {11, Kind::Method, "GetDriverName", "in BSTR deviceName; out BSTR* driverName"},
    {12, Kind::Get, "Device", "out, retval IDevice** pVal"},
    {13, Kind::Get, "JobControl", "out, retval IJobControl** pVal"},
    {14, Kind::Method, "EjectCard", "out, retval short* alarmCode"},
    {15, Kind::Method, "FlipCard", "out, retval short* alarmCode"},
    {16, Kind::Method, "PositionCard", "out long* actionID; out, retval short* alarmCode"},
    {17, Kind::Method, "JobCancel", "in long actionID; out, retval short* alarmCode"},
    {18, Kind::Method, "GetJobStatus", "in long actionID; out BSTR* printingStatus; out long* errorCode; out long* copiesCompleted; out long* copiesRequested; out BSTR* magStatus; out BSTR* contactStatus; out BSTR* contactlessStatus; out, retval short* alarmCode"},
    {19, Kind::Method, "BuildGraphicsLayers", "in SideEnum side; in PrintTypeEnum printType; in GraphicTypeEnum graphicType; in VARIANT graphicData"},
    {20, Kind::Method, "ClearGraphicsLayers", ""},
    {21, Kind::Method, "PrintGraphicsLayers", "in long copies; out long* actionID; out, retval short* alarmCode"},
    {22, Kind::Method, "PrintGraphicsLayersWithMagData", "in long copies; in BSTR track1; in BSTR track2; in BSTR track3; out long* actionID; out, retval short* alarmCode"},
    {23, Kind::Method, "MagDataOnly", "in long copies; in BSTR track1; in BSTR track2; in BSTR track3; out long* actionID; out, retval short* alarmCode"},
    {24, Kind::Method, "ReadMagData", "in DataSourceEnum tracksToRead; out BSTR* Track1Data; out BSTR* Track2Data; out BSTR* Track3Data; out long* actionID; out, retval short* alarmCode"},
    {25, Kind::Method, "JobResume", "out, retval short* alarmCode"},
    {26, Kind::Method, "SmartCardDataOnly", "in long copies; out long* actionID; out, retval short* alarmCode"},
    {27, Kind::Method, "JobReprint", "in long copies; out, retval short* alarmCode"},
    {28, Kind::Method, "GetJobList", "out VARIANT* jobList; out, retval short* alarmCode"},
    {29, Kind::Method, "JobRetry", "out, retval short* alarmCode"},
    {30, Kind::Method, "Reset", "out, retval short* alarmCode"},
    {32, Kind::Method, "GetJobCountInfo", "out long* jobsPending; out long* jobsActive; out long* jobsComplete; out long* jobErrors; out long* jobsTotal; out, retval short* alarmCode"},
}};

// The ids skip 16, 17, 21 and 22, yet the slots run on without a gap: MoveCard, id 18, directly
// follows GetXOffset, id 15. PrintCapability has a get row alone, so a put appearing in the
// library would break the count and the order.
const Interface kDevice{"IDevice", {
    {1, Kind::Get, "HeadResistance", "out, retval long* resistance"},
    {1, Kind::Put, "HeadResistance", "in long"},
    {2, Kind::Method, "GetNetworkParams", "out BSTR* MAC; out BSTR* ipAddress; out BSTR* submask; out BSTR* gateway; out VARIANT_BOOL* dhcpEnabled; out, retval short* alarmCode"},
    {3, Kind::Method, "SetNetworkParams", "in BSTR ipAddress; in BSTR submask; in BSTR gateway; in BoolTypeEnum dhcpEnabled; out, retval short* alarmCode"},
    {4, Kind::Method, "GetDeviceInfo", "out BSTR* vendor; out BSTR* model; out BSTR* serialNumber; out BSTR* MAC; out BSTR* headSerialNumber; out BSTR* oemCode; out BSTR* firmwareVersion; out, retval short* alarmCode"},
    {5, Kind::Method, "GetMagneticEncoderConfiguration", "out BSTR* headType; out BSTR* stripeLocation; out, retval short* alarmCode"},
    {6, Kind::Method, "GetTotalCardCount", "out long* cardCount; out, retval short* alarmCode"},
    {7, Kind::Method, "GetStatusMessageString", "in long statusCode; out, retval BSTR* message"},
    {8, Kind::Method, "GetPrinterStatus", "out BSTR* status; out long* errorCode; out long* jobsPending; out long* jobsActive; out long* jobsComplete; out long* jobErrors; out long* jobsTotal; out long* nextActionID; out, retval short* alarmCode"},
    {9, Kind::Method, "GetRibbonParams", "out long* type; out BSTR* description; out BSTR* oem; out long* initialSize; out long* panelsRemaining; out, retval short* alarmCode"},
    {10, Kind::Method, "GetSensorStates", "out VARIANT* sensorStates; out, retval short* alarmCode"},
    {11, Kind::Method, "GetSensorValues", "out VARIANT* sensorValues; out, retval short* alarmCode"},
    {12, Kind::Method, "GetSmartCardConfiguration", "out BSTR* encoderType; out, retval short* alarmCode"},
    {13, Kind::Method, "UpgradeFirmware", "in BSTR firmwareFile; out, retval short* alarmCode"},
    {14, Kind::Method, "SetXOffset", "in SideEnum side; in short xOffset; out, retval short* alarmCode"},
    {15, Kind::Method, "GetXOffset", "in SideEnum side; out short* xOffset; out, retval short* alarmCode"},
    {18, Kind::Method, "MoveCard", "in CardDirectionEnum direction; in long steps; out, retval short* alarmCode"},
    {19, Kind::Method, "GetYOffset", "in SideEnum side; out short* yOffset; out, retval short* alarmCode"},
    {20, Kind::Method, "SetYOffset", "in SideEnum side; in short yOffset; out, retval short* alarmCode"},
    {23, Kind::Method, "BuildOCPMessage", "in BSTR message; in OCPDisplayModeEnum dispMode"},
    {24, Kind::Method, "DisplayOCPMessage", "out, retval short* alarmCode"},
    {25, Kind::Method, "ClearOCPMessage", "out, retval short* alarmCode"},
    {26, Kind::Method, "GetConfiguration", "out BSTR* xmlConfig; out, retval short* alarmCode"},
    {27, Kind::Get, "CardPreFeed", "out, retval VARIANT_BOOL* enabled"},
    {27, Kind::Put, "CardPreFeed", "in VARIANT_BOOL"},
    {28, Kind::Get, "SmartCardOffset", "out, retval long* offset"},
    {28, Kind::Put, "SmartCardOffset", "in long"},
    {29, Kind::Get, "ATMMode", "out, retval ATMModeEnum* mode"},
    {29, Kind::Put, "ATMMode", "in ATMModeEnum"},
    {30, Kind::Get, "PrintCapability", "out, retval TransferTypeEnum* pVal"},
    {31, Kind::Method, "GetDisplayedOCPMessage", "out BSTR* message; out, retval short* alarmCode"},
    {32, Kind::Method, "UpgradeEthernetFirmware", "in BSTR firmwareFile; out, retval short* alarmCode"},
    {33, Kind::Get, "EndOfPrint", "out, retval short* pVal"},
    {33, Kind::Put, "EndOfPrint", "in short"},
    {34, Kind::Get, "MonoBias", "out, retval short* pVal"},
    {34, Kind::Put, "MonoBias", "in short"},
    {35, Kind::Method, "SendCommand", "in BSTR command; out BSTR* cmdResponse; out, retval short* alarmCode"},
    {36, Kind::Method, "GetErrorCount", "out long* errorCount; out, retval short* alarmCode"},
    {37, Kind::Get, "PrintOptimizationMode", "out, retval PrintOptimizationModeEnum* pVal"},
    {37, Kind::Put, "PrintOptimizationMode", "in PrintOptimizationModeEnum"},
}};

// The rows follow the table order even where pairs differ: yellow has its Set before its Get,
// while magenta, cyan and black have the Get first. Sorting them into a uniform order would make
// the slot checks fail.
const Interface kJobControl{"IJobControl", {
    {1, Kind::Get, "MagVerification", "out, retval VARIANT_BOOL* verify"},
    {1, Kind::Put, "MagVerification", "in VARIANT_BOOL"},
    {2, Kind::Get, "MagEncodingType", "out, retval MagEncodingTypeEnum* pVal"},
    {2, Kind::Put, "MagEncodingType", "in MagEncodingTypeEnum"},
    {3, Kind::Get, "MagCoercivity", "out, retval MagCoercivityEnum* pVal"},
    {3, Kind::Put, "MagCoercivity", "in MagCoercivityEnum"},
    {4, Kind::Get, "FeederSource", "out, retval FeederSourceEnum* pVal"},
    {4, Kind::Put, "FeederSource", "in FeederSourceEnum"},
    {5, Kind::Get, "Destination", "out, retval DestinationTypeEnum* pVal"},
    {5, Kind::Put, "Destination", "in DestinationTypeEnum"},
    {6, Kind::Method, "SetYellowIntensity", "in SideEnum side; in short value"},
    {7, Kind::Method, "GetYellowIntensity", "in SideEnum side; out short* value"},
    {8, Kind::Method, "GetMagentaIntensity", "in SideEnum side; out short* value"},
    {9, Kind::Method, "SetMagentaIntensity", "in SideEnum side; in short value"},
    {10, Kind::Method, "GetCyanIntensity", "in SideEnum side; out short* value"},
    {11, Kind::Method, "SetCyanIntensity", "in SideEnum side; in short value"},
    {12, Kind::Method, "GetBlackIntensity", "in SideEnum side; out short* value"},
    {13, Kind::Method, "SetBlackIntensity", "in SideEnum side; in short value"},
    {14, Kind::Get, "DataSource", "out, retval DataSourceEnum* pVal"},
    {14, Kind::Put, "DataSource", "in DataSourceEnum"},
    {15, Kind::Method, "SetMonoConvType", "in SideEnum side; in MonoConvTypeEnum convType"},
    {16, Kind::Method, "GetMonoConvType", "in SideEnum side; out MonoConvTypeEnum* convType"},
    {17, Kind::Get, "DeleteAfter", "out, retval VARIANT_BOOL* pVal"},
    {17, Kind::Put, "DeleteAfter", "in VARIANT_BOOL"},
    {18, Kind::Method, "SmartCardConfiguration", "in SideEnum side; in SmartCardTypeEnum smartCardType"},
}};

// These members return their result through a plain "out" VARIANT and not as a retval, so the
// expected text must not say "out, retval". BytePtrToVariantArray also shows that a pointer type
// can still have the direction "in".
const Interface kUtilities{"IUtilities", {
    {1, Kind::Method, "BytePtrToVariantArray", "in unsigned char* byteArray; in long byteCount; out VARIANT* varArray"},
    {2, Kind::Method, "VariantArrayToIntArray", "in VARIANT varArray; out VARIANT* intArray"},
    {3, Kind::Method, "VariantArrayToLongArray", "in VARIANT varArray; out VARIANT* longArray"},
    {4, Kind::Method, "IntArrayToVariantArray", "in VARIANT intArray; out VARIANT* varArray"},
    {5, Kind::Method, "LongArrayToVariantArray", "in VARIANT longArray; out VARIANT* varArray"},
    {6, Kind::Method, "ByteArrayToVariantArray", "in VARIANT byteArray; out VARIANT* varArray"},
    {7, Kind::Method, "VariantArrayToByteArray", "in VARIANT varArray; out VARIANT* byteArray"},
}};

// The list that the member and name tests walk. An interface added to the library needs an entry
// here, one beside its IID in the dual interface test, and a higher total in the type count.
const Interface* const kInterfaces[] = {&kJob, &kDevice, &kJobControl, &kUtilities};

// The values are compared by position, name and number together, so the rows keep the order of
// declaration and not of value: MagCoercivityEnum lists HighCo, 1, before LowCo, 0.
struct Enumeration {
    const char* name;
    const char* description;
    std::vector<std::pair<const char*, long>> values;  // in declaration order
};

// The numbers are written out because they can't be derived from the position: PrintTypeEnum runs
// 0, 2, 3, 5 and on, OCPDisplayModeEnum starts at 18, and the tracks of DataSourceEnum are the
// separate bits 1, 2 and 4.
const Enumeration kEnumerations[] = {
    {"BoolTypeEnum", "BoolTypeEnum", {{"False_BT", 0}, {"True_BT", 1}, {"NoChange", 2}}},
    {"SideEnum", "Print Side", {{"Front", 0}, {"Back", 1}}},
    {"CardDirectionEnum", "Card Direction", {{"Forward", 0}, {"Reverse", 1}}},
    {"OCPDisplayModeEnum", "OCP Display Mode", {{"Normal", 18}, {"Blink", 19}, {"Scroll", 21}}},
    {"ATMModeEnum", "ATM Mode", {{"Feeder", 0}, {"ATM", 1}, {"Auto", 2}}},
    {"TransferTypeEnum", "Image Transfer Type", {{"SingleSided", 0}, {"DualSided", 1}}},
    {"PrintOptimizationModeEnum", "Print Optimization Mode", {{"Quality", 0}, {"Speed", 1}}},
    {"MagEncodingTypeEnum", "Magnetic Encoding Type", {{"ISO", 0}, {"JIS", 1}}},
    {"MagCoercivityEnum", "Magnetic Coercivity", {{"HighCo", 1}, {"LowCo", 0}}},
    {"FeederSourceEnum", "Card Feeder Source", {{"ATMSlot", 0}, {"CardFeeder", 1}, {"Internal", 2}, {"AutoDetect", 3}}},
    {"DestinationTypeEnum", "Card Destination", {{"Eject", 0}, {"Hold", 1}}},
    {"DataSourceEnum", "Data Source", {{"NoData", 0}, {"Track1Data", 1}, {"Track2Data", 2}, {"Track3Data", 4}}},
    {"MonoConvTypeEnum", "Monochrome Conversion Type", {{"MonoDiffusion", 0}, {"MonoHalftone", 1}, {"MonoBarcode", 2}, {"MonoText", 3}}},
    {"SmartCardTypeEnum", "SmartCard Type", {{"None", 0}, {"Contact", 1}, {"Contactless", 2}}},
    {"ConnectionTypeEnum", "Connection Type", {{"USB", 0}, {"Ethernet", 1}, {"All", 2}}},
    {"PrintTypeEnum", "Print Type", {{"Color", 0}, {"MonoK", 2}, {"Overlay", 3}, {"GrayDye", 5}, {"MonoWhite", 6}, {"MonoWhiteHigh", 7}, {"MonoKHigh", 8}}},
    {"GraphicTypeEnum", "Graphic Type", {{"BMP", 0}, {"NA", 1}}},
};

// Joins what the library says about a class with the resource id of its registration script, so
// that one row drives both the coclass test and the script test.
struct Coclass {
    const char* name;
    const char* description;
    const char* defaultInterface;
    bool creatable;
    int registryScript;
};

// The order matters: the coclass test pairs these rows by index with its own array of CLSIDs, so a
// row added or moved here needs the same change there.
const Coclass kCoclasses[] = {
    {"Job", "Job Class", "IJob", true, 102},
    {"Utilities", "Utilities Class", "IUtilities", false, 103},
    {"Device", "Device Class", "IDevice", false, 104},
    {"JobControl", "JobControl Class", "IJobControl", false, 105},
};

// ---------------------------------------------------------------------------------------
// Reading the library back in the table's terms.

std::string TypeName(ITypeInfo* owner, const TYPEDESC& type) {
    // Spells a type as the tables do. A type outside this list gives a marked text instead of an
    // error, so the comparison fails and prints the number that was met.
    switch (type.vt) {
    case VT_I4: return "long";
    case VT_I2: return "short";
    case VT_R4: return "float";
    case VT_UI1: return "unsigned char";
    case VT_BSTR: return "BSTR";
    case VT_VARIANT: return "VARIANT";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_HRESULT: return "HRESULT";
    // Each pointer level adds one star after the type it points to. IUtilities** is a pointer to a
    // pointer to a user-defined type, so the calls return "IUtilities", then "IUtilities*", then
    // "IUtilities**".
    case VT_PTR: return TypeName(owner, *type.lptdesc) + "*";
    // Interfaces and enumerations are stored as a reference handle. The handle has meaning only to
    // the type info that holds it, which is why the owner is passed down through every pointer
    // level.
    case VT_USERDEFINED: {
        ComPtr<ITypeInfo> referenced;
        BSTR name = nullptr;
        if (FAILED(owner->GetRefTypeInfo(type.hreftype, &referenced)) ||
            FAILED(referenced->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr)))
            return "<unresolved>";
        return Text(name);
    }
    default: return "<vt " + std::to_string(type.vt) + ">";
    }
}

// Maps the parameter flags to the table's words: PARAMFLAG_FIN alone gives "in", and FOUT with
// FRETVAL gives "out, retval". With none of the tested flags set, the number itself is returned,
// so 0 reads "<flags 0>" and matches no row.
std::string Direction(USHORT flags) {
    // Tested before the plain out flag, because a return value carries that flag too and would
    // otherwise read as "out". Both bits must be set for this branch.
    if ((flags & (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL)) == (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL))
        return "out, retval";
    if (flags & PARAMFLAG_FOUT) return "out";
    if (flags & PARAMFLAG_FIN) return "in";
    return "<flags " + std::to_string(flags) + ">";
}

// Each FUNCDESC stands for one way of invoking a member, so the get and the put of a property
// arrive here as separate functions. Whatever is neither of the two counts as a method.
Kind KindOf(INVOKEKIND kind) {
    switch (kind) {
    case INVOKE_PROPERTYGET: return Kind::Get;
    case INVOKE_PROPERTYPUT: return Kind::Put;
    default: return Kind::Method;
    }
}

// The test compares these texts instead of the enum values, so a mismatch prints words. They also
// tell the get and put rows of one property apart in the failure trace.
const char* KindName(Kind kind) {
    switch (kind) {
    case Kind::Get: return "property get";
    case Kind::Put: return "property put";
    default: return "method";
    }
}

// Holds a function description for one scope. The memory belongs to the type info and must go back
// to that same object. The pointer to it is not reference counted, so the ComPtr behind it has to
// outlive this object; declaring it first, as the test does, ensures that.
class FuncDesc {
public:
    // mDesc already holds null when this body runs, so after a failed GetFuncDesc the destructor
    // has nothing to release. The caller must check result() before using -> or *, which don't
    // test for null.
    FuncDesc(ITypeInfo* info, UINT index) : mInfo(info) { mHr = info->GetFuncDesc(index, &mDesc); }
    ~FuncDesc() {
        if (mDesc) mInfo->ReleaseFuncDesc(mDesc);
    }
    // A copy would hand the same description back twice, so copying is ruled out.
    FuncDesc(const FuncDesc&) = delete;
    FuncDesc& operator=(const FuncDesc&) = delete;
    HRESULT result() const { return mHr; }
    const FUNCDESC* operator->() const { return mDesc; }
    const FUNCDESC& operator*() const { return *mDesc; }

private:
    ITypeInfo* mInfo;
    FUNCDESC* mDesc = nullptr;
    HRESULT mHr;
};

// The same scope guard for the attributes of a whole type: check result() before the first ->, and
// keep the type info alive longer than this object.
class TypeAttr {
public:
    explicit TypeAttr(ITypeInfo* info) : mInfo(info) { mHr = info->GetTypeAttr(&mAttr); }
    ~TypeAttr() {
        if (mAttr) mInfo->ReleaseTypeAttr(mAttr);
    }
    TypeAttr(const TypeAttr&) = delete;
    TypeAttr& operator=(const TypeAttr&) = delete;
    HRESULT result() const { return mHr; }
    const TYPEATTR* operator->() const { return mAttr; }

private:
    ITypeInfo* mInfo;
    TYPEATTR* mAttr = nullptr;
    HRESULT mHr;
};

// The member's names: its own, then its parameters'. OLE looks them up by dispatch id,
// so a property put reads back the names of its get.
std::vector<std::string> NamesOf(ITypeInfo* info, MEMBERID id) {
    // Room for the member and 31 parameters. The longest row in the tables, GetPrinterStatus,
    // needs 10: its own name and nine parameters.
    BSTR names[32] = {};
    UINT count = 0;
    std::vector<std::string> result;
    // Every name returned is a BSTR that the caller must free, and Text does so while copying. If
    // the call fails, the result stays empty, which the callers test for before they index it.
    if (SUCCEEDED(info->GetNames(id, names, 32, &count)))
        for (UINT i = 0; i < count; ++i) result.push_back(Text(names[i]));
    return result;
}

std::string HelpTextOf(ITypeInfo* info, MEMBERID id) {
    BSTR help = nullptr;
    if (FAILED(info->GetDocumentation(id, nullptr, &help, nullptr, nullptr))) return "<none>";
    return Text(help);
}

// "direction type name; ..." of a member, the names left out of a property put.
std::string ParametersOf(ITypeInfo* info, const FUNCDESC& func, Kind kind) {
    // Position 0 holds the member's own name, so parameter i is named by entry i + 1.
    std::vector<std::string> names = NamesOf(info, func.memid);
    std::string text;
    for (SHORT i = 0; i < func.cParams; ++i) {
        const ELEMDESC& param = func.lprgelemdescParam[i];
        if (!text.empty()) text += "; ";
        text += Direction(param.paramdesc.wParamFlags) + " " + TypeName(info, param.tdesc);
        // For the put of EthernetOpenTimeout the lookup by id 9 would supply "seconds" from the
        // get, giving "in float seconds" where the table has "in float". The size check covers a
        // parameter for which no name came back.
        if (kind != Kind::Put && static_cast<size_t>(i) + 1 < names.size()) text += " " + names[i + 1];
    }
    return text;
}

// ---------------------------------------------------------------------------------------

class TypeLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Insists on S_OK: S_FALSE would mean that COM was already initialized on this thread, so
        // an earlier user had not balanced its call.
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // REGKIND_NONE reads the library straight from the DLL without registering it, so these
        // tests neither need nor change a registration. The empty wide literal in front makes the
        // path literal wide when the two are joined.
        HRESULT hr = ::LoadTypeLibEx(L"" TYXO_TEST_DLL_PATH, REGKIND_NONE, &mLibrary);
        ASSERT_EQ(hr, S_OK) << "LoadTypeLibEx of " << TYXO_TEST_DLL_PATH;
    }
    void TearDown() override {
        // The library must be released while COM is still up. Left to the member's destructor, the
        // release would come after CoUninitialize.
        mLibrary.Reset();
        ::CoUninitialize();
    }

    // The type of that name, as the library hands it out.
    ComPtr<ITypeInfo> Find(const char* name) {
        // Compares names one by one, since the position of a type in the library is not part of
        // what is tested. Valid indexes start at 0, so the library's own name, kept under -1, is
        // never matched.
        for (UINT i = 0; i < mLibrary->GetTypeInfoCount(); ++i) {
            BSTR found = nullptr;
            if (SUCCEEDED(mLibrary->GetDocumentation(i, &found, nullptr, nullptr, nullptr)) &&
                Text(found) == name) {
                ComPtr<ITypeInfo> info;
                if (SUCCEEDED(mLibrary->GetTypeInfo(i, &info))) return info;
            }
        }
        // Records the failure without leaving the test, as this function returns a value. The null
        // result is what stops the caller, through its ASSERT_TRUE.
        ADD_FAILURE() << name << " is not in the library";
        return nullptr;
    }

    // The virtual-table side of a dual interface.
    ComPtr<ITypeInfo> VtableSide(ITypeInfo* dispatchSide) {
        // A dual interface is described twice, as a dispatch interface and as a virtual table.
        // Index -1 is OLE's special value for asking one side for the other, and the handle it
        // gives must be resolved by that same side.
        HREFTYPE ref = 0;
        ComPtr<ITypeInfo> vtable;
        if (FAILED(dispatchSide->GetRefTypeOfImplType(-1, &ref)) ||
            FAILED(dispatchSide->GetRefTypeInfo(ref, &vtable)))
            ADD_FAILURE() << "no interface side of the dual interface";
        return vtable;
    }

    ComPtr<ITypeLib> mLibrary;
};

TEST_F(TypeLibraryTest, TheLibraryItsVersionAndHelpText) {
    BSTR name = nullptr;
    BSTR help = nullptr;
    // Index -1 stands for the library itself rather than one of its types.
    ASSERT_EQ(mLibrary->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), "TyxoPRINTERLib");
    EXPECT_EQ(Text(help), "TyxoPrinter 1.0 Type Library");

    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(mLibrary->GetLibAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->wMajorVerNum, 1);
    EXPECT_EQ(attributes->wMinorVerNum, 0);
    EXPECT_EQ(attributes->syskind, SYS_WIN64);
    // The header the C++ clients compile against names the same library.
    EXPECT_EQ(GuidText(attributes->guid), GuidText(LIBID_TyxoPRINTERLib));
    // The attributes are memory of the library and go back to it after the last read.
    mLibrary->ReleaseTLibAttr(attributes);

    // The four interfaces, the seventeen enumerations and the four coclasses, nothing else.
    EXPECT_EQ(mLibrary->GetTypeInfoCount(), 4u + 17u + 4u);
}

TEST_F(TypeLibraryTest, InterfacesAreDualAutomationInterfacesOnIDispatch) {
    // Compared as a whole and not bit by bit, so an extra flag fails as surely as a lacking one.
    constexpr WORD kInterfaceFlags = TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE |
                                     TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
    // Ties the hand-written tables to the IID constants of the header, so a client compiled
    // against the header asks for the same interfaces that the library describes.
    const struct { const Interface* face; const IID* iid; } withIds[] = {
        {&kJob, &IID_IJob}, {&kDevice, &IID_IDevice},
        {&kJobControl, &IID_IJobControl}, {&kUtilities, &IID_IUtilities}};
    for (const auto& [face, iid] : withIds) {
        SCOPED_TRACE(face->name);
        ComPtr<ITypeInfo> info = Find(face->name);
        ASSERT_TRUE(info);
        EXPECT_EQ(HelpTextOf(info.Get(), MEMBERID_NIL), std::string(face->name) + " Interface");

        TypeAttr attr(info.Get());
        ASSERT_EQ(attr.result(), S_OK);
        EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
        // The dispatch side may leave out the oleautomation flag (Wine's OLE does).
        EXPECT_EQ(attr->wTypeFlags | TYPEFLAG_FOLEAUTOMATION, kInterfaceFlags);
        // The id is read from the dispatch side; both sides describe one interface.
        EXPECT_EQ(GuidText(attr->guid), GuidText(*iid));

        ComPtr<ITypeInfo> vtable = VtableSide(info.Get());
        ASSERT_TRUE(vtable);
        TypeAttr vtableAttr(vtable.Get());
        ASSERT_EQ(vtableAttr.result(), S_OK);
        EXPECT_EQ(vtableAttr->typekind, TKIND_INTERFACE);
        EXPECT_EQ(vtableAttr->wTypeFlags, kInterfaceFlags);
        // Exactly one base, which the next lines resolve through index 0 and expect to be
        // IDispatch. That base is what accounts for the seven slots ahead of the interface's own
        // members.
        EXPECT_EQ(vtableAttr->cImplTypes, 1);
        HREFTYPE base = 0;
        ComPtr<ITypeInfo> baseInfo;
        ASSERT_EQ(vtable->GetRefTypeOfImplType(0, &base), S_OK);
        ASSERT_EQ(vtable->GetRefTypeInfo(base, &baseInfo), S_OK);
        BSTR baseName = nullptr;
        ASSERT_EQ(baseInfo->GetDocumentation(MEMBERID_NIL, &baseName, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(Text(baseName), "IDispatch");
    }
}

// Each member in the order of the virtual table after IDispatch's seven slots, with its
// dispatch id, kind, name, parameters, HRESULT result and help text.
TEST_F(TypeLibraryTest, MembersInVirtualTableOrder) {
    for (const Interface* face : kInterfaces) {
        SCOPED_TRACE(face->name);
        ComPtr<ITypeInfo> info = Find(face->name);
        ASSERT_TRUE(info);
        // Slot offsets, the HRESULT result and the retval parameters belong to the virtual table
        // description, so the members are read from this side and not from the dispatch side.
        ComPtr<ITypeInfo> vtable = VtableSide(info.Get());
        ASSERT_TRUE(vtable);
        TypeAttr attr(vtable.Get());
        ASSERT_EQ(attr.result(), S_OK);
        // Counts the interface's own functions, with get and put separately, as the rows do. It
        // must be fatal: the loop below uses one index for both lists, and with a member too many
        // or too few each later row would be compared with the wrong function.
        ASSERT_EQ(attr->cFuncs, face->members.size());

        for (UINT i = 0; i < face->members.size(); ++i) {
            const Member& expected = face->members[i];
            SCOPED_TRACE(std::string(KindName(expected.kind)) + " " + expected.name);
            FuncDesc func(vtable.Get(), i);
            ASSERT_EQ(func.result(), S_OK);
            EXPECT_EQ(func->memid, expected.id);
            EXPECT_STREQ(KindName(KindOf(func->invkind)), KindName(expected.kind));
            // The offset is in bytes. With 8-byte pointers the first member, at i = 0, sits at 7 *
            // 8 = 56, and Open of IJob, at i = 3, at 80. A member inserted in the middle shifts
            // all that follow and breaks clients already compiled.
            EXPECT_EQ(func->oVft, static_cast<SHORT>((7 + i) * sizeof(void*)));
            EXPECT_EQ(func->funckind, FUNC_PUREVIRTUAL);
            EXPECT_EQ(func->callconv, CC_STDCALL);
            // elemdescFunc describes what the function itself returns. The value a script sees is
            // the separate retval parameter, checked with the others below.
            EXPECT_EQ(TypeName(vtable.Get(), func->elemdescFunc.tdesc), "HRESULT");
            EXPECT_EQ(func->cParamsOpt, 0);

            std::vector<std::string> names = NamesOf(vtable.Get(), func->memid);
            ASSERT_FALSE(names.empty());
            EXPECT_EQ(names[0], expected.name);
            // The expected kind decides whether names are left out, so a put row is written the
            // way its table row is.
            EXPECT_EQ(ParametersOf(vtable.Get(), *func, expected.kind),
                      expected.parameters);
            // The get and put of a property share one id and so one help text, "property IsOpen"
            // and the like without a word for the direction.
            EXPECT_EQ(HelpTextOf(vtable.Get(), func->memid),
                      std::string(expected.kind == Kind::Method ? "method " : "property ") +
                          expected.name);
        }
    }
}

// A script client reaches each member by name through the dispatch side.
TEST_F(TypeLibraryTest, NamesGiveTheirDispatchIds) {
    for (const Interface* face : kInterfaces) {
        SCOPED_TRACE(face->name);
        ComPtr<ITypeInfo> info = Find(face->name);
        ASSERT_TRUE(info);
        for (const Member& member : face->members) {
            // GetIDsOfNames takes writable wide strings, so each name needs its own buffer, kept
            // alive during the call.
            std::wstring name = tyxo::WidenString(member.name);
            LPOLESTR names[] = {name.data()};
            // Starts at -1, which no row uses, so an id that was never written can't pass for a
            // match. Both rows of a property must resolve to the same id.
            MEMBERID id = DISPID_UNKNOWN;
            ASSERT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK) << member.name;
            EXPECT_EQ(id, member.id) << member.name;
        }
        // The counter-check: a lookup that accepted every name would pass the loop above but fail
        // here.
        std::wstring unknown = L"NoSuchMember";
        LPOLESTR names[] = {unknown.data()};
        MEMBERID id = 0;
        EXPECT_EQ(info->GetIDsOfNames(names, 1, &id), DISP_E_UNKNOWNNAME);
    }
}

TEST_F(TypeLibraryTest, EnumerationsAreThirtyTwoBitWithTheirValues) {
    for (const Enumeration& expected : kEnumerations) {
        SCOPED_TRACE(expected.name);
        ComPtr<ITypeInfo> info = Find(expected.name);
        ASSERT_TRUE(info);
        EXPECT_EQ(HelpTextOf(info.Get(), MEMBERID_NIL), expected.description);

        TypeAttr attr(info.Get());
        ASSERT_EQ(attr.result(), S_OK);
        EXPECT_EQ(attr->typekind, TKIND_ENUM);
        // Four bytes matches the 32-bit long that the expected values are stored in.
        EXPECT_EQ(attr->cbSizeInstance, 4u);
        // Only the presence of an id is checked, as the table holds none to compare it with.
        EXPECT_NE(GuidText(attr->guid), GuidText(GUID_NULL));
        ASSERT_EQ(attr->cVars, expected.values.size());

        for (UINT i = 0; i < expected.values.size(); ++i) {
            VARDESC* var = nullptr;
            ASSERT_EQ(info->GetVarDesc(i, &var), S_OK);
            // The value pointer read next is one arm of a union and is meaningful only for a
            // constant.
            EXPECT_EQ(var->varkind, VAR_CONST);
            ASSERT_NE(var->lpvarValue, nullptr);
            VARIANT value;
            ::VariantInit(&value);
            // Converts to a 32-bit integer before comparing, so the check concerns the number and
            // not the integer type it is stored in. The target must be initialized first, because
            // the conversion clears what it held.
            EXPECT_EQ(::VariantChangeType(&value, var->lpvarValue, 0, VT_I4), S_OK);
            EXPECT_EQ(V_I4(&value), expected.values[i].second) << expected.values[i].first;
            // A constant has a member id of its own, and its name is found through it just as a
            // function's is.
            std::vector<std::string> names = NamesOf(info.Get(), var->memid);
            EXPECT_EQ(names.empty() ? "" : names[0], expected.values[i].first);
            info->ReleaseVarDesc(var);
        }
    }
}

// Only Job is creatable; each coclass names its interface as the default one.
TEST_F(TypeLibraryTest, CoclassesTheirDefaultInterfaceAndCreatableFlag) {
    // In the same order as kCoclasses, since the loop takes both by one index.
    const CLSID* ids[] = {&CLSID_Job, &CLSID_Utilities, &CLSID_Device, &CLSID_JobControl};
    for (size_t c = 0; c < std::size(kCoclasses); ++c) {
        const Coclass& expected = kCoclasses[c];
        SCOPED_TRACE(expected.name);
        ComPtr<ITypeInfo> info = Find(expected.name);
        ASSERT_TRUE(info);
        EXPECT_EQ(HelpTextOf(info.Get(), MEMBERID_NIL), expected.description);

        TypeAttr attr(info.Get());
        ASSERT_EQ(attr.result(), S_OK);
        EXPECT_EQ(attr->typekind, TKIND_COCLASS);
        // An exact comparison: Job must carry the creatable flag and nothing else, and the other
        // three no flag at all. A hidden or licensed class would fail here too.
        EXPECT_EQ(attr->wTypeFlags, expected.creatable ? TYPEFLAG_FCANCREATE : 0);
        EXPECT_EQ(GuidText(attr->guid), GuidText(*ids[c]));
        ASSERT_EQ(attr->cImplTypes, 1);

        INT implFlags = 0;
        EXPECT_EQ(info->GetImplTypeFlags(0, &implFlags), S_OK);
        // Equality also rules out the source flag, which would mark an interface the class calls
        // instead of one it offers.
        EXPECT_EQ(implFlags, IMPLTYPEFLAG_FDEFAULT);
        // The coclass refers to its interface by handle, so the name is reached in two steps, both
        // through the coclass's own type info.
        HREFTYPE ref = 0;
        ComPtr<ITypeInfo> implemented;
        ASSERT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
        ASSERT_EQ(info->GetRefTypeInfo(ref, &implemented), S_OK);
        BSTR name = nullptr;
        ASSERT_EQ(implemented->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(Text(name), expected.defaultInterface);
    }
}

// ---------------------------------------------------------------------------------------
// The registration scripts travel in the same file as the library they register, and
// name the library's own class ids and library id.

class RegistryScriptsTest : public TypeLibraryTest {
protected:
    std::string Script(HMODULE dll, int id) {
        // The scripts are stored under the custom resource type "REGISTRY" and a number. A missing
        // one gives a marker text, so the searches in the test fail and print which id was absent.
        HRSRC found = ::FindResourceA(dll, MAKEINTRESOURCEA(id), "REGISTRY");
        if (!found) return "<no REGISTRY " + std::to_string(id) + ">";
        HGLOBAL loaded = ::LoadResource(dll, found);
        // The resource carries no terminator that could be relied on, so the length comes from
        // SizeofResource. The text is copied, because the locked pointer is good only while the
        // module stays loaded.
        return std::string(static_cast<const char*>(::LockResource(loaded)),
                           ::SizeofResource(dll, found));
    }
};

TEST_F(RegistryScriptsTest, EachClassScriptNamesTheLibrarysIds) {
    // Loaded as data, the DLL runs no code and needs none of its imports; only its resources can
    // be read.
    HMODULE dll = ::LoadLibraryExA(TYXO_TEST_DLL_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(dll, nullptr) << "cannot load " << TYXO_TEST_DLL_PATH;

    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(mLibrary->GetLibAttr(&attributes), S_OK);
    // Copied to text before the attributes are released, since it is needed for every class below.
    const std::string libraryId = GuidText(attributes->guid);
    mLibrary->ReleaseTLibAttr(attributes);

    // Script 101 is the one for the application id, apart from the class scripts 102 to 105. The
    // placeholder is searched for literally, because the resource holds the text before any
    // replacement.
    std::string appId = Script(dll, 101);
    EXPECT_NE(appId.find("NoRemove AppID"), std::string::npos) << appId;
    EXPECT_NE(appId.find("'%APPID%' = s 'TyxoPrinter'"), std::string::npos) << appId;
    EXPECT_NE(appId.find("val AppID = s '%APPID%'"), std::string::npos) << appId;

    for (const Coclass& coclass : kCoclasses) {
        SCOPED_TRACE(coclass.name);
        ComPtr<ITypeInfo> info = Find(coclass.name);
        ASSERT_TRUE(info);
        TypeAttr attr(info.Get());
        ASSERT_EQ(attr.result(), S_OK);
        // Taken from the type library, so the test fails if a script would register a class under
        // an id the library doesn't describe.
        const std::string classId = GuidText(attr->guid);
        const std::string progId = std::string("TyxoPrinter.") + coclass.name;
        const std::string description = coclass.description;

        std::string script = Script(dll, coclass.registryScript);
        // The closing quotes and the " = s" make the searches distinct. "VersionIndependentProgID
        // = s 'TyxoPrinter.Job'" also contains "ProgID = s 'TyxoPrinter.Job'", but not the ".1'"
        // that the ProgID line asks for. The three classes that can't be created are held to the
        // same entries as Job.
        const std::string holds[] = {
            progId + ".1 = s '" + description + "'",
            progId + " = s '" + description + "'",
            "CLSID = s '" + classId + "'",
            "CurVer = s '" + progId + ".1'",
            "NoRemove CLSID",
            "ForceRemove " + classId + " = s '" + description + "'",
            "ProgID = s '" + progId + ".1'",
            "VersionIndependentProgID = s '" + progId + "'",
            "ForceRemove Programmable",
            "InprocServer32 = s '%MODULE%'",
            "val ThreadingModel = s 'Apartment'",
            "TypeLib = s '" + libraryId + "'",
        };
        // Not fatal, so one run lists every entry a script lacks.
        for (const std::string& text : holds)
            EXPECT_NE(script.find(text), std::string::npos) << text << "\nin:\n" << script;
    }
    ::FreeLibrary(dll);
}

}  // namespace
