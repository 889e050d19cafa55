// PrintCard: a C++ client of TyxoPrinter.dll. Lists the USB printers, opens the printer
// named on the command line (or else the first USB printer), prints one card, a colour
// picture with a line of text on the front and black text on the back, and follows the job
// to its end. Exit code 0 only when the card was printed ("done_ok").
//
//     PrintCard.exe [printer]      e.g. PrintCard.exe 192.168.1.20 or PrintCard.exe "TX3 USB"
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "TyxoPrinter.h"

using Microsoft::WRL::ComPtr;

namespace {

// The front picture lies beside the program.
constexpr wchar_t kPictureName[] = L"CardFront.bmp";
// A card at 300 dpi.
constexpr int kCardWidth = 1024;
constexpr int kCardHeight = 640;
constexpr DWORD kStatusIntervalMs = 200;
constexpr ULONGLONG kStatusLimitMs = 60000;
// The job's last words: it printed, failed or was cancelled.
const wchar_t* const kFinalWords[] = {L"done_ok", L"done_error", L"cancelled_by_user", L"cancelled_by_error"};

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

std::wstring Widen(const char* text) {
    const int size = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(size > 0 ? size : 1), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), size);
    out.resize(out.size() - 1);
    return out;
}

// A BSTR that frees itself; out() hands its address to an [out] parameter.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const std::wstring& text) : mValue(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { ::SysFreeString(mValue); }
    BSTR get() const { return mValue; }
    BSTR* out() {
        ::SysFreeString(mValue);
        mValue = nullptr;
        return &mValue;
    }
    std::wstring text() const { return mValue ? std::wstring(mValue, ::SysStringLen(mValue)) : std::wstring(); }

private:
    BSTR mValue = nullptr;
};

// A VARIANT that clears itself.
struct Variant {
    VARIANT value;
    Variant() { ::VariantInit(&value); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { ::VariantClear(&value); }
};

class Apartment {
public:
    Apartment() : mResult(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~Apartment() {
        if (SUCCEEDED(mResult)) ::CoUninitialize();
    }
    HRESULT result() const { return mResult; }

private:
    HRESULT mResult;
};

// "PrintCard: Open failed: HRESULT 0x8004FDEB: SDK: Device not available.": the text is the
// object's error information, else the system's text for the HRESULT.
bool Succeeded(const char* step, HRESULT result) {
    if (SUCCEEDED(result)) return true;
    std::wstring text;
    ComPtr<IErrorInfo> info;
    if (::GetErrorInfo(0, &info) == S_OK && info) {
        Bstr description;
        if (SUCCEEDED(info->GetDescription(description.out()))) text = description.text();
    }
    if (text.empty()) {
        wchar_t* system = nullptr;
        if (::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&system), 0,
                             nullptr) != 0) {
            text = system;
            ::LocalFree(system);
        }
    }
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
    std::printf("PrintCard: %s failed: HRESULT 0x%08lX: %s\n", step, static_cast<unsigned long>(result),
                text.empty() ? "(no error text)" : Narrow(text).c_str());
    return false;
}

// An alarm code is the printer's recoverable condition (a door open, out of cards, ...).
void ShowAlarm(const char* step, short alarmCode) {
    if (alarmCode != 0) std::printf("PrintCard: %s: alarm code %d\n", step, alarmCode);
}

// The texts of a list that GetPrinters filled: an array of BSTR or of VARIANTs holding
// BSTRs. A VARIANT left empty means none.
std::vector<std::wstring> Texts(const VARIANT& list) {
    std::vector<std::wstring> texts;
    if ((list.vt & VT_ARRAY) == 0 || list.parray == nullptr || ::SafeArrayGetDim(list.parray) != 1) return texts;
    LONG lower = 0, upper = -1;
    ::SafeArrayGetLBound(list.parray, 1, &lower);
    ::SafeArrayGetUBound(list.parray, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        if ((list.vt & VT_TYPEMASK) == VT_BSTR) {
            Bstr text;
            if (SUCCEEDED(::SafeArrayGetElement(list.parray, &i, text.out()))) texts.push_back(text.text());
        } else if ((list.vt & VT_TYPEMASK) == VT_VARIANT) {
            Variant element;
            if (SUCCEEDED(::SafeArrayGetElement(list.parray, &i, &element.value)) && element.value.vt == VT_BSTR)
                texts.emplace_back(element.value.bstrVal, ::SysStringLen(element.value.bstrVal));
        }
    }
    return texts;
}

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
struct DcDeleter {
    void operator()(HDC dc) const { ::DeleteDC(dc); }
};
struct GdiObjectDeleter {
    void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;
using UniqueDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;
using UniqueGdiObject = std::unique_ptr<std::remove_pointer_t<HGDIOBJ>, GdiObjectDeleter>;

// A bottom-up device-independent bitmap that GDI draws on, written out as the bytes of a
// BMP file: the form BuildGraphicsLayers takes.
class Canvas {
public:
    // 24 bits per pixel, or 1 bit with the palette black (0) and white (1).
    Canvas(int width, int height, WORD bitCount) : mWidth(width), mHeight(height), mBitCount(bitCount) {
        mInfo.header.biSize = sizeof(BITMAPINFOHEADER);
        mInfo.header.biWidth = width;
        mInfo.header.biHeight = height;
        mInfo.header.biPlanes = 1;
        mInfo.header.biBitCount = bitCount;
        mInfo.header.biCompression = BI_RGB;
        mInfo.header.biXPelsPerMeter = mInfo.header.biYPelsPerMeter = 11811;  // 300 dpi
        if (bitCount == 1) {
            mInfo.header.biClrUsed = 2;
            mInfo.palette[1] = RGBQUAD{255, 255, 255, 0};
        }
        mDc.reset(::CreateCompatibleDC(nullptr));
        if (!mDc) return;
        mBitmap.reset(::CreateDIBSection(mDc.get(), reinterpret_cast<BITMAPINFO*>(&mInfo), DIB_RGB_COLORS, &mBits,
                                         nullptr, 0));
        if (!mBitmap) return;
        mOldBitmap = ::SelectObject(mDc.get(), mBitmap.get());
        ::PatBlt(mDc.get(), 0, 0, width, height, WHITENESS);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    ~Canvas() {
        if (mOldBitmap) ::SelectObject(mDc.get(), mOldBitmap);
    }

    bool ready() const { return mBits != nullptr; }
    HDC dc() const { return mDc.get(); }
    size_t rowSize() const { return (static_cast<size_t>(mWidth) * mBitCount + 31) / 32 * 4; }
    size_t pixelBytes() const { return rowSize() * static_cast<size_t>(mHeight); }
    unsigned char* bits() const { return static_cast<unsigned char*>(mBits); }

    // One line of text in Tahoma, its top left corner at (x, y).
    void Text(int x, int y, int height, COLORREF colour, const std::wstring& text) {
        UniqueGdiObject font(::CreateFontW(-height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                                           DEFAULT_PITCH, L"Tahoma"));
        HGDIOBJ old = ::SelectObject(mDc.get(), font.get());
        ::SetBkMode(mDc.get(), TRANSPARENT);
        ::SetTextColor(mDc.get(), colour);
        ::TextOutW(mDc.get(), x, y, text.data(), static_cast<int>(text.size()));
        ::SelectObject(mDc.get(), old);
    }

    std::vector<unsigned char> BmpBytes() const {
        ::GdiFlush();  // GDI may batch drawing calls; the bits must hold them all
        const DWORD paletteBytes = mInfo.header.biClrUsed * sizeof(RGBQUAD);
        BITMAPFILEHEADER file{};
        file.bfType = 0x4D42;  // "BM"
        file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + paletteBytes;
        file.bfSize = file.bfOffBits + static_cast<DWORD>(pixelBytes());
        BITMAPINFOHEADER header = mInfo.header;
        header.biSizeImage = static_cast<DWORD>(pixelBytes());
        std::vector<unsigned char> bytes(file.bfSize);
        unsigned char* at = bytes.data();
        std::memcpy(at, &file, sizeof file);
        std::memcpy(at += sizeof file, &header, sizeof header);
        std::memcpy(at += sizeof header, mInfo.palette, paletteBytes);
        std::memcpy(at + paletteBytes, mBits, pixelBytes());
        return bytes;
    }

private:
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD palette[2];
    } mInfo{};
    int mWidth;
    int mHeight;
    WORD mBitCount;
    UniqueDc mDc;
    UniqueGdiObject mBitmap;
    HGDIOBJ mOldBitmap = nullptr;
    void* mBits = nullptr;
};

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length < MAX_PATH ? length : 0);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

bool ReadFileBytes(const std::wstring& path, std::vector<unsigned char>& bytes) {
    const HANDLE opened =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return false;
    const UniqueHandle file(opened);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart > (64 << 20)) return false;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD count = 0;
    return ::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) &&
           count == bytes.size();
}

// The front: the picture file (a 24-bit BMP of the card's size) with a line of text drawn
// over it.
bool FrontLayer(std::vector<unsigned char>& bmp) {
    const std::wstring path = ProgramFolder() + kPictureName;
    std::vector<unsigned char> picture;
    if (!ReadFileBytes(path, picture)) {
        std::printf("PrintCard: cannot read the picture %s\n", Narrow(path).c_str());
        return false;
    }
    Canvas canvas(kCardWidth, kCardHeight, 24);
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    if (picture.size() >= sizeof file + sizeof info) {
        std::memcpy(&file, picture.data(), sizeof file);
        std::memcpy(&info, picture.data() + sizeof file, sizeof info);
    }
    if (file.bfType != 0x4D42 || info.biWidth != kCardWidth || info.biHeight != kCardHeight ||
        info.biBitCount != 24 || info.biCompression != BI_RGB || !canvas.ready() ||
        file.bfOffBits > picture.size() || picture.size() - file.bfOffBits < canvas.pixelBytes()) {
        std::printf("PrintCard: %s is not a bottom-up 24-bit BMP of %d x %d pixels\n", Narrow(path).c_str(),
                    kCardWidth, kCardHeight);
        return false;
    }
    std::memcpy(canvas.bits(), picture.data() + file.bfOffBits, canvas.pixelBytes());
    canvas.Text(340, 170, 64, RGB(255, 255, 255), L"Tyxo Sample Card");
    bmp = canvas.BmpBytes();
    return true;
}

// The back: black text on white, one bit per pixel.
bool BackLayer(std::vector<unsigned char>& bmp) {
    Canvas canvas(kCardWidth, kCardHeight, 1);
    if (!canvas.ready()) {
        std::printf("PrintCard: cannot make the back's bitmap\n");
        return false;
    }
    canvas.Text(60, 80, 56, RGB(0, 0, 0), L"PRINTED BY PRINTCARD");
    canvas.Text(60, 180, 40, RGB(0, 0, 0), L"A colour front and a black back,");
    canvas.Text(60, 240, 40, RGB(0, 0, 0), L"built as two graphics layers.");
    bmp = canvas.BmpBytes();
    return true;
}

// A one-dimensional array of bytes (VT_ARRAY | VT_UI1), as BuildGraphicsLayers takes an image.
bool ToByteArray(const std::vector<unsigned char>& bytes, Variant& array) {
    SAFEARRAY* data = ::SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (data == nullptr) return false;
    void* target = nullptr;
    if (FAILED(::SafeArrayAccessData(data, &target))) {
        ::SafeArrayDestroy(data);
        return false;
    }
    std::memcpy(target, bytes.data(), bytes.size());
    ::SafeArrayUnaccessData(data);
    array.value.vt = VT_ARRAY | VT_UI1;
    array.value.parray = data;
    return true;
}

// Waits, letting the apartment's window messages through meanwhile.
void Wait(DWORD milliseconds) {
    const ULONGLONG end = ::GetTickCount64() + milliseconds;
    for (ULONGLONG now = ::GetTickCount64(); now < end; now = ::GetTickCount64()) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
}

bool IsFinal(const std::wstring& word) {
    for (const wchar_t* final : kFinalWords)
        if (word == final) return true;
    return false;
}

// Prints each new status word of the job until a final one or the time limit; gives the
// last word read.
std::wstring FollowJob(IJob* job, long actionID) {
    std::wstring last;
    const ULONGLONG end = ::GetTickCount64() + kStatusLimitMs;
    while (true) {
        Bstr word, mag, contact, contactless;
        long errorCode = 0, completed = 0, requested = 0;
        short alarmCode = 0;
        if (!Succeeded("GetJobStatus", job->GetJobStatus(actionID, word.out(), &errorCode, &completed, &requested,
                                                          mag.out(), contact.out(), contactless.out(), &alarmCode)))
            return last;
        if (word.text() != last) {
            last = word.text();
            std::printf("Job %ld: %s", actionID, Narrow(last).c_str());
            if (errorCode != 0) std::printf(" (error code %ld)", errorCode);
            std::printf("\n");
        }
        if (IsFinal(last)) return last;
        if (::GetTickCount64() >= end) {
            std::printf("PrintCard: job %ld has not ended after %llu s; cancelling it\n", actionID,
                        kStatusLimitMs / 1000);
            short cancelAlarm = 0;
            Succeeded("JobCancel", job->JobCancel(actionID, &cancelAlarm));
            return last;
        }
        Wait(kStatusIntervalMs);
    }
}

// Opens the printer, prints the card and follows its job; the caller closes.
bool PrintOneCard(IJob* job, const std::wstring& printer) {
    std::printf("Opening %s\n", Narrow(printer).c_str());
    short alarmCode = 0;
    const Bstr name(printer);
    if (!Succeeded("Open", job->Open(name.get(), &alarmCode))) return false;
    ShowAlarm("Open", alarmCode);

    std::vector<unsigned char> front, back;
    Variant frontArray, backArray;
    if (!FrontLayer(front) || !BackLayer(back)) return false;
    if (!ToByteArray(front, frontArray) || !ToByteArray(back, backArray)) {
        std::printf("PrintCard: out of memory for the layers\n");
        return false;
    }
    if (!Succeeded("BuildGraphicsLayers (front, Color)", job->BuildGraphicsLayers(Front, Color, BMP, frontArray.value)))
        return false;
    if (!Succeeded("BuildGraphicsLayers (back, MonoK)", job->BuildGraphicsLayers(Back, MonoK, BMP, backArray.value)))
        return false;

    long actionID = 0;
    if (!Succeeded("PrintGraphicsLayers", job->PrintGraphicsLayers(1, &actionID, &alarmCode))) return false;
    ShowAlarm("PrintGraphicsLayers", alarmCode);
    std::printf("Job %ld submitted\n", actionID);
    return FollowJob(job, actionID) == L"done_ok";
}

int Run(int argc, char** argv) {
    Apartment apartment;
    if (!Succeeded("CoInitializeEx", apartment.result())) return 1;
    ComPtr<IJob> job;
    if (!Succeeded("CoCreateInstance(Job)",
                   ::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&job))))
        return 1;

    // Only USB printers are listed: a network printer is named by its address.
    Variant list;
    if (!Succeeded("GetPrinters(USB)", job->GetPrinters(USB, &list.value))) return 1;
    const std::vector<std::wstring> printers = Texts(list.value);
    std::printf(printers.empty() ? "USB printers: none\n" : "USB printers:\n");
    for (const std::wstring& printer : printers) std::printf("  %s\n", Narrow(printer).c_str());

    std::wstring printer;
    if (argc > 1) {
        printer = Widen(argv[1]);
    } else if (!printers.empty()) {
        printer = printers.front();
    } else {
        std::printf("PrintCard: no printer named and no USB printer found\n");
        return 1;
    }

    const bool printed = PrintOneCard(job.Get(), printer);
    const bool closed = Succeeded("Close", job->Close());
    if (printed && closed) std::printf("Card printed\n");
    return printed && closed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return Run(argc, argv);
}
