// Raster: the write-out and checked loading of the raster library, the per-panel
// adjustments and the rasterizing of card images into a side's panel buffers.
#include "printer/Raster.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/ConfigurationVariables.h"
#include "core/DebugTrace.h"
#include "core/FileIO.h"
#include "core/PanelFormat.h"
#include "core/UniqueHandle.h"

namespace tyxo {

namespace {

// The library is loaded once per process and shared by every Raster: each Raster that took
// its entry points counts as a user, and the last user to go frees it.
struct SharedLibrary {
    // Guards the two fields below. It is not recursive, so loadRasterLibrary, which runs with it
    // held, must not take it again.
    std::mutex lock;
    HMODULE module = nullptr;
    // Goes up where a Raster sets mHasLibrary and down where it clears it, both under the lock, so
    // a Raster counts once however often it asks for the library.
    uint32_t users = 0;
};

// A function static is built on first use, and C++ makes that thread-safe, so a Raster created
// during static initialization also finds it ready.
SharedLibrary& Library() {
    static SharedLibrary library;
    return library;
}

// A view into the module's own image, not a copy: nothing has to be freed, and the pointer holds
// while that module stays loaded.
struct ResourceBytes {
    const unsigned char* data = nullptr;
    DWORD size = 0;
};

// The module this code is linked into: TyxoPrinter.dll, or a program that carries its resources.
HMODULE OwnModule() {
    // The lookup goes by the address of a function in this code. GetModuleHandle with a null name
    // would give the running program instead, and the resources would be missed when the code sits
    // in a DLL. The unchanged reference count means there is nothing to release.
    HMODULE module = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&OwnModule), &module);
    return module;
}

// Fills bytes only on success. A resource of size zero counts as a failure, which
// WriteResourceFile relies on, because a file mapping of zero length cannot be made for an empty
// file.
bool FindResourceBytes(uint16_t id, const char* type, ResourceBytes& bytes) {
    HMODULE module = OwnModule();
    HRSRC found = ::FindResourceA(module, MAKEINTRESOURCEA(id), type);
    if (found == nullptr) {
        DebugTrace("Raster - resource %u of type %s not found, error:%lu", id, type, ::GetLastError());
        return false;
    }
    HGLOBAL loaded = ::LoadResource(module, found);
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    DWORD size = ::SizeofResource(module, found);
    if (data == nullptr || size == 0) {
        DebugTrace("Raster - resource %u cannot be loaded, error:%lu", id, ::GetLastError());
        return false;
    }
    bytes.data = static_cast<const unsigned char*>(data);
    bytes.size = size;
    return true;
}

// Creates the file with the given disposition and copies the bytes into it through a view.
// A file this call created and could not fill is removed again, so that a half-written
// file is never kept as "already there".
bool WriteResourceFile(const std::string& path, const ResourceBytes& bytes, DWORD disposition, DWORD& lastError) {
    // CREATE_ALWAYS empties an existing file as it opens it, so after a later failure the old
    // content is gone too and the file is deleted. If the open itself fails, nothing is deleted
    // and lastError tells the caller why, which is how ExtractFileResource recognises a file that
    // already exists.
    lastError = 0;
    UniqueFile file(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        lastError = ::GetLastError();
        return false;
    }
    bool written = false;
    {
        // Creating the mapping with the resource's size grows the new, empty file to that size.
        // The inner block closes the mapping before the clean-up below, since Windows refuses to
        // delete a file that still has a mapped section.
        UniqueKernelHandle mapping(
            ::CreateFileMappingA(file.get(), nullptr, PAGE_READWRITE, 0, bytes.size, nullptr));
        void* view = mapping ? ::MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, bytes.size) : nullptr;
        if (view != nullptr) {
            std::memcpy(view, bytes.data, bytes.size);
            written = ::FlushViewOfFile(view, bytes.size) != FALSE;
            ::UnmapViewOfFile(view);
        }
    }
    if (!written) {
        lastError = ::GetLastError();
        // The handle was opened without delete sharing, so it has to be closed before DeleteFileA
        // can succeed.
        file.reset();
        ::DeleteFileA(path.c_str());
    }
    return written;
}

// True when the open file holds exactly the bytes.
bool SameBytes(HANDLE file, const ResourceBytes& bytes) {
    // The size is compared first, so a shorter or longer file is turned down without being read,
    // and the loop can run to bytes.size knowing the file has that many bytes.
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size) || size.QuadPart != static_cast<LONGLONG>(bytes.size)) return false;
    std::vector<unsigned char> chunk(64 * 1024);
    DWORD done = 0;
    while (done < bytes.size) {
        // Reads go in pieces of at most 64 KiB. For 150000 bytes they are 65536, 65536 and 18928.
        // A short read counts as a difference, so the result is never true on a partial
        // comparison.
        DWORD want = static_cast<DWORD>(std::min<size_t>(chunk.size(), bytes.size - done));
        DWORD got = 0;
        if (!::ReadFile(file, chunk.data(), want, &got, nullptr) || got != want) return false;
        if (std::memcmp(chunk.data(), bytes.data + done, got) != 0) return false;
        done += got;
    }
    return true;
}

// Nothing checks that Fn matches the exported function: the declared pointer type must agree with
// the library's signature and calling convention, or the calls through the slot go wrong. A
// missing export leaves the slot null.
template <typename Fn>
bool TakeEntryPoint(HMODULE module, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
    return slot != nullptr;
}

// The results are joined with &= rather than &&, so the lookups go on after a miss. When this
// returns false, e may hold a mix of valid and null pointers and must not be used.
bool TakeEntryPoints(HMODULE module, RasterEntryPoints& e) {
    bool all = true;
    all &= TakeEntryPoint(module, "KLDSetLUTSFilePaths", e.KLDSetLUTSFilePaths);
    all &= TakeEntryPoint(module, "KLDResetAllUserScalesBiases", e.KLDResetAllUserScalesBiases);
    all &= TakeEntryPoint(module, "KLDSetUserScaleBias", e.KLDSetUserScaleBias);
    all &= TakeEntryPoint(module, "KLDWriteProcessParams", e.KLDWriteProcessParams);
    all &= TakeEntryPoint(module, "KLDReadProcessParams", e.KLDReadProcessParams);
    all &= TakeEntryPoint(module, "KLDImageGrayScale", e.KLDImageGrayScale);
    all &= TakeEntryPoint(module, "KLDHalfToneMono", e.KLDHalfToneMono);
    all &= TakeEntryPoint(module, "KLDConvert1BPPTo1Byte", e.KLDConvert1BPPTo1Byte);
    all &= TakeEntryPoint(module, "KLDRasterize1", e.KLDRasterize1);
    all &= TakeEntryPoint(module, "KLDRasterize2", e.KLDRasterize2);
    all &= TakeEntryPoint(module, "KLDRasterizeKd", e.KLDRasterizeKd);
    all &= TakeEntryPoint(module, "KLDRasterizeKr", e.KLDRasterizeKr);
    all &= TakeEntryPoint(module, "KLDRasterizeO", e.KLDRasterizeO);
    all &= TakeEntryPoint(module, "KLDFreeMemory", e.KLDFreeMemory);
    return all;
}

// A buffer handed out by the library, given back to it on every way out.
class LibraryBuffer {
public:
    // Memory allocated inside the library has to go back through its own release function, because
    // delete or free here may work on a different heap.
    explicit LibraryBuffer(KLDFreeMemoryFn release) : mRelease(release) {}
    ~LibraryBuffer() { reset(); }
    LibraryBuffer(const LibraryBuffer&) = delete;
    LibraryBuffer& operator=(const LibraryBuffer&) = delete;
    // Meant for an empty buffer: the library writes straight into mBytes, so a pointer already
    // held would be overwritten without being released. If a call fails and writes nothing, mBytes
    // stays null and the callers' null checks catch it.
    uint8_t** out() { return &mBytes; }
    uint8_t* get() const { return mBytes; }
    // Takes over the new pointer after giving back the old one. RasterizeMonoData uses this for a
    // buffer that arrives as a return value instead of through out().
    void reset(uint8_t* bytes = nullptr) {
        if (mBytes != nullptr && mRelease != nullptr) mRelease(mBytes);
        mBytes = bytes;
    }

private:
    KLDFreeMemoryFn mRelease;
    uint8_t* mBytes = nullptr;
};

// Assembles the number byte by byte, so p needs no alignment. The bytes 36 00 00 00 in hex give
// 54. The casts come before the shifts because a byte shifted left by 24 as a signed int could
// reach the sign bit.
uint32_t ReadLE32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The BMP file header of 14 bytes plus the classic info header of 40. An image this long can have
// all the fields read below taken from it without running past its end.
constexpr uint32_t kBmpHeadersBytes = 14 + 40;

// The pixel data of a card image (a BMP file of 1024 x 640 pixels stored bottom-up,
// uncompressed, of the given depth), when it holds at least `needed` bytes.
bool CardPixelsOf(const unsigned char* image, uint32_t length, uint32_t bitsPerPixel, uint32_t needed,
                  const unsigned char*& pixels, uint32_t& pixelBytes) {
    if (image == nullptr || length < kBmpHeadersBytes || image[0] != 'B' || image[1] != 'M') return false;
    // Bytes 10 to 13 hold the distance from the file's start to the pixels. It exceeds 54 when a
    // palette follows the headers: a 1-bit image with two palette entries of four bytes starts its
    // pixels at 62.
    const uint32_t offset = ReadLE32(image + 10);
    if (offset < kBmpHeadersBytes || offset > length || ReadLE32(image + 14) < 40) return false;
    // Width and height are signed in a BMP, and a negative height marks rows stored top-down.
    // Comparing with the positive card height therefore refuses such images as well as those of
    // another size.
    const int32_t width = static_cast<int32_t>(ReadLE32(image + 18));
    const int32_t height = static_cast<int32_t>(ReadLE32(image + 22));
    const uint32_t bits = image[28] | (static_cast<uint32_t>(image[29]) << 8);
    if (width != static_cast<int32_t>(panel::kCardWidth) || height != static_cast<int32_t>(panel::kCardHeight) ||
        bits != bitsPerPixel || ReadLE32(image + 30) != 0 /* BI_RGB */)
        return false;
    // The earlier check that offset does not exceed length keeps this unsigned subtraction from
    // wrapping round to a huge value. At 1024 pixels a row is a multiple of four bytes at 1, 8 and
    // 24 bits, so there is no row padding to allow for.
    if (length - offset < needed) return false;
    pixels = image + offset;
    pixelBytes = length - offset;
    return true;
}

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// Matches anywhere in the text, so a longer description that contains one of these names also
// counts, while a plain "HALF" does not. It picks the colour table in ChooseParameterFiles and the
// overlay mode in RasterizeOverlayData. getPanelType compares whole names instead.
bool IsHalfOrThirdOverlayRibbon(const std::string& ribbon) {
    return Contains(ribbon, "HALF_YMCKOKO") || Contains(ribbon, "THIRD_YMCKOK");
}

// Copies a whole panel from the library into a job buffer.
bool TakePanel(int32_t result, const uint8_t* bytes, uint32_t length, JobImageDataStruct& panelBuffer) {
    // The length must match exactly, because a job buffer holds a full panel or is left as it was.
    // On failure panelBuffer is not touched, so old content stays in it and the caller has to go
    // by the result.
    if (result != 1 || bytes == nullptr || length != panel::kPanelBytes) return false;
    panelBuffer.data.assign(bytes, bytes + length);
    panelBuffer.length = length;
    return true;
}

}  // namespace

Raster::Raster() { DebugTrace("Raster::Raster"); }

Raster::~Raster() {
    DebugTrace("Raster::~Raster");
    releaseLibrary();
}

// Returns false in every case, so that a caller can trace and leave in one statement.
bool Raster::fail(const char* what) const {
    DebugTrace("Raster - %s", what);
    return false;
}

void Raster::releaseLibrary() {
    SharedLibrary& library = Library();
    std::lock_guard<std::mutex> lock(library.lock);
    // A Raster that never got the library, or has given it back already, leaves the count alone,
    // so a repeated call does no harm.
    if (!mHasLibrary) return;
    // The pointers lead into the library's code and would dangle once it is unloaded, so they are
    // cleared before the count is looked at. With two users the first release takes the count to 1
    // and keeps the module; the second takes it to 0 and frees it.
    mEntry = RasterEntryPoints{};
    mHasLibrary = false;
    if (--library.users == 0 && library.module != nullptr) {
        ::FreeLibrary(library.module);
        library.module = nullptr;
    }
}

// Called with the shared lock held, and only for a file whose bytes were just checked.
bool Raster::loadRasterLibrary(const std::string& path) {
    DebugTrace("Raster::loadRasterLibrary - path:%s", path.c_str());
    SharedLibrary& library = Library();
    if (mHasLibrary) return true;
    if (library.module == nullptr) {
        // The flag makes Windows start the search for the library's own dependencies in the folder
        // of path instead of the program's folder.
        HMODULE module = ::LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (module == nullptr) {
            DebugTrace("Raster::loadRasterLibrary - LoadLibrary failed, error:%lu", ::GetLastError());
            return false;
        }
        // The lookup is tried on a local copy first, so a library lacking an entry point is
        // unloaded again without having reached library.module or mEntry.
        RasterEntryPoints probe;
        if (!TakeEntryPoints(module, probe)) {
            DebugTrace("Raster::loadRasterLibrary - an entry point is missing");
            ::FreeLibrary(module);
            return false;
        }
        library.module = module;
    }
    // Later Rasters arrive here directly with the module already loaded and just fill their own
    // table. The count rises after this has worked, which keeps it in step with mHasLibrary.
    if (!TakeEntryPoints(library.module, mEntry)) return false;
    ++library.users;
    mHasLibrary = true;
    return true;
}

bool Raster::ExtractDllResource(uint16_t resourceId, const std::string& path, bool overwrite) {
    DebugTrace("Raster::ExtractDllResource - id:%u, path:%s, overwrite:%d", resourceId, path.c_str(), overwrite);
    ResourceBytes bytes;
    if (!FindResourceBytes(resourceId, kLibraryResourceType, bytes)) return false;
    SharedLibrary& library = Library();
    std::lock_guard<std::mutex> lock(library.lock);
    // With the library in use already, path and overwrite have no effect: the file is neither
    // compared nor rewritten, and this Raster joins the loaded module.
    if (mHasLibrary) return true;
    if (library.module != nullptr) return loadRasterLibrary(path);  // loaded and checked already

    // Loads the file when it holds the carried bytes; the handle denies writing and
    // deleting from the comparison until the load is done. False when it differs.
    auto loadIfSame = [&](bool& loaded) {
        // Read sharing lets the loader open the same file while this handle is held. The return
        // value says whether the bytes matched, and loaded whether the load worked; the two are
        // separate so that a matching file that fails to load is not written anew.
        UniqueFile file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file || !SameBytes(file.get(), bytes)) return false;
        loaded = loadRasterLibrary(path);
        return true;
    };
    bool loaded = false;
    if (!overwrite && loadIfSame(loaded)) return loaded;
    DWORD error = 0;
    if (!WriteResourceFile(path, bytes, CREATE_ALWAYS, error)) {
        DebugTrace("Raster::ExtractDllResource - cannot write the library, error:%lu; not loaded", error);
        return false;
    }
    // The written file goes through the same comparison before it is loaded. WriteResourceFile has
    // closed its handle by now; were that still open for writing, the open in loadIfSame, which
    // shares reading only, would fail.
    if (loadIfSame(loaded)) return loaded;
    DebugTrace("Raster::ExtractDllResource - the written library does not read back as written; not loaded");
    return false;
}

bool Raster::ExtractFileResource(uint16_t resourceId, const std::string& path, bool overwrite) {
    DebugTrace("Raster::ExtractFileResource - id:%u, path:%s, overwrite:%d", resourceId, path.c_str(), overwrite);
    ResourceBytes bytes;
    if (!FindResourceBytes(resourceId, kTextResourceType, bytes)) return false;
    DWORD error = 0;
    // CREATE_NEW tests for the file and creates it in one step, so a file that appears in between
    // is not overwritten. Unlike the library, an existing file is not compared with the resource,
    // and changes made to it survive when overwrite is false.
    if (WriteResourceFile(path, bytes, overwrite ? CREATE_ALWAYS : CREATE_NEW, error)) return true;
    if (!overwrite && error == ERROR_FILE_EXISTS) return true;  // kept as it is
    DebugTrace("Raster::ExtractFileResource - cannot write %s, error:%lu", path.c_str(), error);
    return false;
}

RasterFileChoice Raster::ChooseParameterFiles(const std::string& ribbon, bool qualityFiles,
                                              int32_t printOptimizationMode) {
    // These defaults stand when no branch applies, for example with qualityFiles set and mode 2.
    // The dye-black table is the same in every case.
    RasterFileChoice choice{"Tyxo3ProcessParams.txt", "Tyxo3Luts.txt", "Tyxo3LutsKd.txt"};
    // The ribbon is tested before the quality setting: a half or third overlay ribbon gets its own
    // colour table with the standard process parameters, even when qualityFiles is set. A "YMCKO"
    // ribbon with qualityFiles and mode 1 gets the two N files.
    if (IsHalfOrThirdOverlayRibbon(ribbon)) {
        choice.colourLut = "Tyxo3Luts2.txt";
    } else if (qualityFiles && printOptimizationMode == 0) {
        choice.processParams = "Tyxo3ProcessParamsQ.txt";
        choice.colourLut = "Tyxo3LutsQ.txt";
    } else if (qualityFiles && printOptimizationMode == 1) {
        choice.processParams = "Tyxo3ProcessParamsN.txt";
        choice.colourLut = "Tyxo3LutsN.txt";
    }
    return choice;
}

bool Raster::LoadParameterFiles(ConfigurationVariables config, bool qualityFiles) {
    DebugTrace("Raster::LoadParameterFiles - ribbon:%s, quality files:%d, mode:%d",
               config.ribbonInfo.description.c_str(), qualityFiles, config.devInfo.printOptimizationMode);
    try {
        if (!mHasLibrary) return fail("LoadParameterFiles - the raster library is not loaded");
        const RasterFileChoice choice =
            ChooseParameterFiles(config.ribbonInfo.description, qualityFiles, config.devInfo.printOptimizationMode);
        FileIO fileIO;
        const std::string folder = fileIO.GetFilePath(true);
        return LoadLuts(folder, choice.colourLut, choice.dyeBlackLut) &&
               LoadProcessParams(folder, choice.processParams);
    } catch (...) {
        return fail("LoadParameterFiles - exception");
    }
}

bool Raster::LoadLuts(const std::string& folder, const std::string& colourLut, const std::string& dyeBlackLut) {
    DebugTrace("Raster::LoadLuts - folder:%s, colour:%s, dyeBlack:%s", folder.c_str(), colourLut.c_str(),
               dyeBlackLut.c_str());
    try {
        if (!mHasLibrary) return fail("LoadLuts - the raster library is not loaded");
        const std::string colourPath = folder + "\\" + colourLut;
        const std::string dyeBlackPath = folder + "\\" + dyeBlackLut;
        return mEntry.KLDSetLUTSFilePaths(colourPath.c_str(), dyeBlackPath.c_str()) != 0;
    } catch (...) {
        return fail("LoadLuts - exception");
    }
}

bool Raster::LoadProcessParams(const std::string& folder, const std::string& file) {
    DebugTrace("Raster::LoadProcessParams - folder:%s, file:%s", folder.c_str(), file.c_str());
    try {
        if (!mHasLibrary) return fail("LoadProcessParams - the raster library is not loaded");
        const std::string path = folder + "\\" + file;
        return mEntry.KLDReadProcessParams(path.c_str()) != 0;
    } catch (...) {
        return fail("LoadProcessParams - exception");
    }
}

bool Raster::ResetAllUserScalesBiases() {
    DebugTrace("Raster::ResetAllUserScalesBiases");
    if (!mHasLibrary) return fail("ResetAllUserScalesBiases - the raster library is not loaded");
    return mEntry.KLDResetAllUserScalesBiases() != 0;
}

// Turns one setting into the library calls it needs, without touching the library. Scale counts in
// thousandths around 1.0 and bias in thousandths. For panel 5, scale 50 and bias 100 give about
// 1.05 and 0.1, then doubled to about 1.10 and 0.2.
std::vector<ScaleBiasCall> Raster::UserScaleBiasCalls(int32_t panelNumber, double scale, double bias) {
    // 0.001 as the single-precision value the adjustment has always used.
    double libraryScale = 1.0 + scale * static_cast<double>(0.001f);
    double libraryBias = bias / 1000.0;
    switch (panelNumber) {
        case 3: case 4: case 5: case 6: case 8: case 11: case 12: case 13: case 14: case 16: case 17: case 18:
            if (bias != 0.0) libraryBias *= 2.0;
            // Doubles the distance from 1.0, not the factor itself, so the neutral value 1.0 stays
            // neutral.
            if (scale != 0.0) libraryScale = 1.0 + 2.0 * (libraryScale - 1.0);
            break;
        default:
            break;
    }
    // 17 and 18 stand for groups of three panels. They are in the doubling list above, so panels 7
    // and 15 get doubled values when reached this way, but plain ones when asked for by their own
    // number.
    if (panelNumber == 17)
        return {{4, libraryScale, libraryBias}, {11, libraryScale, libraryBias}, {7, libraryScale, libraryBias}};
    if (panelNumber == 18)
        return {{12, libraryScale, libraryBias}, {16, libraryScale, libraryBias}, {15, libraryScale, libraryBias}};
    return {{panelNumber, libraryScale, libraryBias}};
}

bool Raster::SetUserScaleBias(int32_t panelNumber, double scale, double bias) {
    DebugTrace("Raster::SetUserScaleBias - panel:%d, scale:%f, bias:%f", panelNumber, scale, bias);
    try {
        if (!mHasLibrary) return fail("SetUserScaleBias - the raster library is not loaded");
        for (const ScaleBiasCall& call : UserScaleBiasCalls(panelNumber, scale, bias))
            if (mEntry.KLDSetUserScaleBias(call.panel, call.scale, call.bias) != 1)
                DebugTrace("Raster::SetUserScaleBias - panel %d refused", call.panel);
        return true;
    } catch (...) {
        return fail("SetUserScaleBias - exception");
    }
}

int32_t Raster::calculateHalfPanelOffset(const std::string& ribbon, int32_t left, int32_t right) {
    DebugTrace("Raster::calculateHalfPanelOffset - ribbon:%s, left:%d, right:%d", ribbon.c_str(), left, right);
    // RasterizeColorData starts both positions at -1, so a rasterizing call that reports none ends
    // here with offset 0.
    if (left < 0 || right < 0 || right < left) return 0;  // no colour, no positions
    const bool half = !Contains(ribbon, "THIRD");
    int32_t width = right - left;
    // An odd width is rounded up so that the margin is even and splits into two equal halves.
    if (width % 2 != 0) ++width;
    const int32_t margin = (half ? 456 : 300) - width;
    // Centres a window of 456 columns, or 300 for a THIRD ribbon, on the colour. With left 400 and
    // right 600 on a half ribbon the margin is 256, the window ends at 728 and the offset is 1023
    // - 728 = 295.
    int32_t end = right + margin / 2;
    // A window that would begin before column 0 is moved right. With left 50 and right 250, half
    // the margin is 128, so end goes from 378 to 456 and the offset becomes 567.
    if (left - margin / 2 < 0) end += margin / 2 - left;
    if (end > 1023) end = 1023;
    int32_t offset = 1023 - end;
    // The cap is 1023 less the window width. The rounding of odd widths can pass it by one: left
    // 50 and right 251 give end 455 and offset 568, which is cut to 567.
    const int32_t cap = half ? 567 : 723;
    return offset > cap ? cap : offset;
}

int32_t Raster::getPanelType(const std::string& ribbon, int32_t printType, int32_t monoConvType, bool kdo,
                             uint8_t& useAdjPrevMethod) {
    useAdjPrevMethod = 0;
    // Tested first, so a KDO ribbon gets panel 3 whatever the conversion type, with
    // useAdjPrevMethod left at 0.
    if (kdo) return 3;
    static const char* const kListed[] = {"YMCKO", "YMCKOK", "HALF", "KRO", "HALF_YMCKOKO", "THIRD_YMCKOK"};
    bool listed = false;
    // The whole name has to match. A listed ribbon moves the panel number up by 8, as in 6 to 14
    // or 4 to 12; for text the unlisted number is 8 or 11, depending on printType.
    for (const char* name : kListed) listed |= ribbon == name;
    switch (monoConvType) {
        case 1:  // MonoHalftone
            useAdjPrevMethod = 1;
            return listed ? 14 : 6;
        case 2:  // MonoBarcode
            return listed ? 12 : 4;
        case 3:  // MonoText
            if (listed) return 16;
            return (printType == 6 || printType == 7) ? 8 : 11;
        default:  // MonoDiffusion and anything unknown
            useAdjPrevMethod = 1;
            return listed ? 13 : 5;
    }
}

// Finds the columns that hold black over all rows as a half-open range. With black at column 300
// in one row and at 200 and 500 in the next, the result is 200 and 501.
void Raster::ScanMonoExtent(const unsigned char* oneByte, int32_t& monoStart, int32_t& monoEnd) {
    int32_t first = static_cast<int32_t>(panel::kCardWidth);
    int32_t last = -1;
    for (uint32_t row = 0; row < panel::kCardHeight; ++row) {
        const unsigned char* line = oneByte + static_cast<size_t>(row) * panel::kCardWidth;
        // Looks only left of the best column so far, and the loop below only right of it, so rows
        // get cheaper to scan as the range widens.
        for (int32_t x = 0; x < first; ++x)
            if (line[x] == panel::kOneByteBlack) {
                first = x;
                break;
            }
        for (int32_t x = static_cast<int32_t>(panel::kCardWidth) - 1; x > last; --x)
            if (line[x] == panel::kOneByteBlack) {
                last = x;
                break;
            }
    }
    // A layer without black reports the full card width instead of an empty range.
    if (last < 0) {
        monoStart = 0;
        monoEnd = static_cast<int32_t>(panel::kCardWidth);
        return;
    }
    monoStart = first;
    monoEnd = last + 1;
}

bool Raster::RasterizeColorData(float offset, const unsigned char* image, uint32_t imageLength,
                                JobImageDataStruct& yellow, JobImageDataStruct& magenta, JobImageDataStruct& cyan,
                                int32_t* halfPanelOffset, const std::string& ribbon) {
    DebugTrace("Raster::RasterizeColorData - yOffset:%f, length:%u, ribbon:%s", offset, imageLength, ribbon.c_str());
    try {
        if (!mHasLibrary) return fail("RasterizeColorData - the raster library is not loaded");
        yOffset = offset;
        const unsigned char* pixels = nullptr;
        uint32_t pixelBytes = 0;
        if (!CardPixelsOf(image, imageLength, 24, panel::kRgbCardBytes, pixels, pixelBytes))
            return fail("RasterizeColorData - not a 24-bit card image");
        int32_t left = -1, right = -1;
        LibraryBuffer yBuffer(mEntry.KLDFreeMemory);
        uint32_t length = 0;
        uint8_t hasInk = 0;
        int32_t result = mEntry.KLDRasterize1(pixels, &yOffset, yBuffer.out(), nullptr, &length, 1, &hasInk, 0, 0, 0,
                                              0, 512, halfPanelOffset ? &left : nullptr,
                                              halfPanelOffset ? &right : nullptr);
        bool ok = TakePanel(result, yBuffer.get(), length, yellow);
        if (!ok) DebugTrace("Raster::RasterizeColorData - KLDRasterize1 gave %d, length %u", result, length);
        if (halfPanelOffset != nullptr) *halfPanelOffset = calculateHalfPanelOffset(ribbon, left, right);

        LibraryBuffer mBuffer(mEntry.KLDFreeMemory), cBuffer(mEntry.KLDFreeMemory);
        length = 0;
        result = mEntry.KLDRasterize2(pixels, nullptr, &yOffset, mBuffer.out(), cBuffer.out(), nullptr, &length,
                                      kKldModeStandard);
        const bool magentaOk = TakePanel(result, mBuffer.get(), length, magenta);
        const bool cyanOk = TakePanel(result, cBuffer.get(), length, cyan);
        if (!magentaOk || !cyanOk) {
            DebugTrace("Raster::RasterizeColorData - KLDRasterize2 gave %d, length %u", result, length);
            ok = false;
        }
        return ok;
    } catch (...) {
        return fail("RasterizeColorData - exception");
    }
}

bool Raster::RasterizeMonoData(int32_t printType, const std::string& ribbon, double monoBias, int32_t monoConvType,
                               float offset, int16_t blackIntensity, uint32_t width, uint32_t height,
                               const unsigned char* image, uint32_t imageLength, JobImageDataStruct& black,
                               int32_t& monoStart, int32_t& monoEnd) {
    DebugTrace("Raster::RasterizeMonoData - printType:%d, ribbon:%s, monoBias:%f, convType:%d, intensity:%d, %ux%u",
               printType, ribbon.c_str(), monoBias, monoConvType, blackIntensity, width, height);
    try {
        if (!mHasLibrary) return fail("RasterizeMonoData - the raster library is not loaded");
        yOffset = offset;
        const bool kdo = Contains(ribbon, "KDO");
        const bool grayDye = printType == 5;
        if (kdo && !grayDye) return fail("RasterizeMonoData - a KDO ribbon takes gray-dye layers only");
        if (width != panel::kCardWidth || height != panel::kCardHeight)
            return fail("RasterizeMonoData - not a card-sized layer");

        const unsigned char* pixels = nullptr;
        uint32_t pixelBytes = 0;
        const uint32_t depth = grayDye ? 8 : 1;
        const uint32_t needed = grayDye ? panel::kGrayCardBytes : panel::kMonoCardBytes;
        if (!CardPixelsOf(image, imageLength, depth, needed, pixels, pixelBytes))
            return fail("RasterizeMonoData - the layer is not a card image of its depth");

        LibraryBuffer halftone(mEntry.KLDFreeMemory);
        std::vector<unsigned char> monoBits;
        const unsigned char* oneBitInput = nullptr;
        uint32_t oneBitBytes = 0;
        if (grayDye && !kdo) {
            uint32_t length = 0;
            halftone.reset(grayDyeToHalfToneMono(pixels, width, height, length));
            if (halftone.get() == nullptr || length < panel::kMonoCardBytes)
                return fail("RasterizeMonoData - the halftone failed");
            oneBitInput = halftone.get();
            oneBitBytes = length;
        } else if (!grayDye) {
            monoBits.assign(pixels, pixels + panel::kMonoCardBytes);
            oneBitInput = monoBits.data();
            oneBitBytes = static_cast<uint32_t>(monoBits.size());
        }

        LibraryBuffer oneByte(mEntry.KLDFreeMemory);
        const unsigned char* scanned = pixels;  // KDO: the gray bytes themselves
        if (!kdo) {
            uint32_t length = 0;
            int32_t result = mEntry.KLDConvert1BPPTo1Byte(oneBitInput, oneBitBytes, oneByte.out(), &length, 1);
            if (result != 1 || oneByte.get() == nullptr || length != panel::kPanelBytes)
                return fail("RasterizeMonoData - the 1-bit conversion failed");
            scanned = oneByte.get();
        }
        ScanMonoExtent(scanned, monoStart, monoEnd);

        uint8_t useAdjPrevMethod = 0;
        const int32_t panelNumber = getPanelType(ribbon, printType, monoConvType, kdo, useAdjPrevMethod);
        SetUserScaleBias(panelNumber, 0.0, static_cast<double>(blackIntensity) + monoBias);

        LibraryBuffer out(mEntry.KLDFreeMemory);
        uint32_t length = 0;
        int32_t result = 0;
        if (kdo) {
            result = mEntry.KLDRasterizeKd(pixels, &yOffset, out.out(), &length, 1);
        } else {
            uint8_t hasInk = 0;
            result = mEntry.KLDRasterizeKr(oneByte.get(), &yOffset, out.out(), &length, &hasInk, 1, panelNumber, 0, 0,
                                           0, 0, useAdjPrevMethod, 0);
        }
        if (!TakePanel(result, out.get(), length, black)) return fail("RasterizeMonoData - the black panel failed");
        return true;
    } catch (...) {
        return fail("RasterizeMonoData - exception");
    }
}

std::vector<unsigned char> Raster::convert8bppTo24bpp(const unsigned char* gray, uint32_t width, uint32_t height) {
    // Widening to size_t before multiplying keeps the size from overflowing 32 bits. Equal values
    // in all three bytes keep the pixel a neutral gray: 200 becomes 200, 200, 200.
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = gray[i];
    return rgb;
}

// The returned buffer belongs to the library and the caller must give it back, as
// RasterizeMonoData does through a LibraryBuffer. It uses mEntry without a check, so the caller
// must have made sure the library is loaded.
uint8_t* Raster::grayDyeToHalfToneMono(const unsigned char* gray, uint32_t width, uint32_t height, uint32_t& length) {
    DebugTrace("Raster::grayDyeToHalfToneMono - %ux%u", width, height);
    // Gray dye on a resin ribbon: each gray byte spread to three, then halftoned.
    const std::vector<unsigned char> rgb = convert8bppTo24bpp(gray, width, height);
    length = 0;
    // Height goes before width here, the reverse of this method's own parameters.
    return mEntry.KLDHalfToneMono(rgb.data(), static_cast<int32_t>(height), static_cast<int32_t>(width), &length);
}

bool Raster::RasterizeOverlayData(const std::string& ribbon, float offset, const unsigned char* image,
                                  uint32_t imageLength, JobImageDataStruct& overlay) {
    DebugTrace("Raster::RasterizeOverlayData - ribbon:%s, yOffset:%f, length:%u", ribbon.c_str(), offset,
               imageLength);
    try {
        if (!mHasLibrary) return fail("RasterizeOverlayData - the raster library is not loaded");
        yOffset = offset;
        LibraryBuffer converted(mEntry.KLDFreeMemory);
        std::vector<unsigned char> staticOverlay;
        const unsigned char* oneByte = nullptr;
        if (image != nullptr && imageLength != 0) {
            const unsigned char* pixels = nullptr;
            uint32_t pixelBytes = 0;
            if (!CardPixelsOf(image, imageLength, 1, panel::kMonoCardBytes, pixels, pixelBytes))
                return fail("RasterizeOverlayData - not a 1-bit card image");
            uint32_t length = 0;
            int32_t result = mEntry.KLDConvert1BPPTo1Byte(pixels, pixelBytes, converted.out(), &length, 1);
            if (result != 1 || converted.get() == nullptr || length != panel::kPanelBytes)
                return fail("RasterizeOverlayData - the 1-bit conversion failed");
            oneByte = converted.get();
        } else {
            staticOverlay.assign(panel::kPanelBytes, 100);  // varnish over the whole card
            oneByte = staticOverlay.data();
        }
        const int32_t mode = IsHalfOrThirdOverlayRibbon(ribbon) ? kKldModeSecondOverlay : kKldModeStandard;
        LibraryBuffer out(mEntry.KLDFreeMemory);
        uint32_t length = 0;
        int32_t result = mEntry.KLDRasterize2(nullptr, oneByte, &yOffset, nullptr, nullptr, out.out(), &length, mode);
        if (!TakePanel(result, out.get(), length, overlay)) return fail("RasterizeOverlayData - the overlay failed");
        return true;
    } catch (...) {
        return fail("RasterizeOverlayData - exception");
    }
}

}  // namespace tyxo
