// The Job's graphics layers and their printing: a layer per side and print type in the open
// printer's graphics table, rasterized into the job record's panels at print time, and the
// submission that hands a copy of the job record to the job engine.
#include "com/CJob.h"

#include <cstring>

#include "core/DebugTrace.h"
#include "core/StatusCodes.h"
#include "core/StringConversion.h"
#include "core/StringFormat.h"
#include "core/VariantConversion.h"

namespace tyxo::com {

namespace {

// Queued jobs and the active one together: a seventh is refused.
constexpr int32_t kJobBufferSize = 6;
// The offsets the layer's header is read at: width 18, height 22, bit count 28; an array
// shorter than the two BMP headers cannot hold them.
constexpr size_t kBmpHeadersBytes = 54;
constexpr int32_t kWidthOffset = 18;
constexpr int32_t kHeightOffset = 22;
constexpr DWORD kClearedPollMs = 5;

// These also serve as the side index of the job record's panels. The rasterizing counts every side
// other than kFront as the back.
constexpr int32_t kFront = 0, kBack = 1;
// A layer whose type is neither color, overlay nor one of the mono types is passed over by the
// rasterizing without an error.
constexpr int32_t kColor = 0, kMonoK = 2, kOverlay = 3, kGrayDye = 5, kMonoWhite = 6, kMonoWhiteHigh = 7,
                  kMonoKHigh = 8;
constexpr int32_t kMonoText = 3;  // MonoConvTypeEnum
constexpr int32_t kGraphicTypeNA = 1;

constexpr char kInvalidGraphicData[] = "Argument 'graphicData' is invalid.";
constexpr char kDuringWait[] = "A magnetic read of this Job is waiting for its job.";

// The panel texts of a side's failed rasterizing.
struct SideTexts {
    const char* color;
    const char* mono;
    const char* overlay;
};
// Row 0 is the front and row 1 the back, the order rasterizeImageData indexes by.
constexpr SideTexts kSideTexts[] = {
    {"Front side - color image processing error.", "Front side - mono image processing error.",
     "Front side - overlay image processing error."},
    {"Back side - color image processing error.", "Back side - mono image processing error.",
     "Back side - overlay image processing error."},
};

// These five types share one rasterizing routine and the black panel; a new mono type has to be
// added here to reach them.
bool IsMonoType(int32_t printType) {
    return printType == kMonoK || printType == kGrayDye || printType == kMonoWhite || printType == kMonoWhiteHigh ||
           printType == kMonoKHigh;
}

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// A one-dimensional array of bytes, directly or by reference, long enough for its headers.
bool IsLayerImage(const VARIANT& data) {
    if (!IsSafeArrayOfType(&data, VT_UI1)) return false;
    SAFEARRAY* array = GetSafeArrayOfVariant(&data);
    // The later code asks for the bounds of dimension 1 only, so the byte count would be wrong for
    // an array with more dimensions.
    if (array == nullptr || ::SafeArrayGetDim(array) != 1) return false;
    LONG lower = 0, upper = -1;
    if (FAILED(::SafeArrayGetLBound(array, 1, &lower)) || FAILED(::SafeArrayGetUBound(array, 1, &upper))) return false;
    // Bounds 0 to 53 give 54 bytes and just pass, 0 to 52 are refused. An empty array has its
    // upper bound below its lower one and fails the first test, before the subtraction.
    return upper >= lower && static_cast<size_t>(upper - lower + 1) >= kBmpHeadersBytes;
}

}  // namespace

HRESULT CJob::refuse(Member member, const Error& error) {
    return RunFrame(*this, &mMethodName, FrameRow{reportNameOf(member), Lock::None, false}, [&] { throw error; });
}

HRESULT CJob::refuseDuringWait(Member member) {
    return refuse(member, Error(reportNameOf(member), status::NoExclusiveAccess, Retry, kDuringWait));
}

// ---------------------------------------------------------------- layers

void CJob::validatePrintTypes(int32_t side, int32_t printType, Error& error) {
    JobRegistry& registry = mActivePrinter->Registry();
    const uint32_t count = registry.GetGraphicsObjectCount();
    for (uint32_t i = 0; i < count; ++i) {
        const GraphicsData* entry = registry.GetGraphicsData(i);
        if (entry == nullptr || entry->side != side) continue;
        if (entry->printType == printType) {
            const std::string text = FormatString("Multiple %s print types per side are not permitted.",
                                                  Helpers::GetPrintTypeName(static_cast<uint32_t>(printType)).c_str());
            error.set(__FILE__, __LINE__, "BuildGraphicsLayers", status::InvalidArgument, Retry, text.c_str());
            return;
        }
        // Every mono type is rasterized into the side's one black panel, so a second one
        // would replace the first.
        if (IsMonoType(entry->printType) && IsMonoType(printType)) {
            error.set(__FILE__, __LINE__, "BuildGraphicsLayers", status::InvalidArgument, Retry,
                      "Multiple mono print types per side are not permitted.");
            return;
        }
    }
}

void CJob::populateGraphicsDataStruct(int32_t side, int32_t printType, int32_t graphicType, const VARIANT& data,
                                      Error& error) {
    const char* method = "BuildGraphicsLayers";
    SAFEARRAY* copy = nullptr;
    void* copyData = nullptr;
    try {
        // A submission of this Job is clearing the layers (a call of another thread).
        while (getGraphicsClearedFlag() == 0) ::Sleep(kClearedPollMs);
        const std::string typeName = Helpers::GetPrintTypeName(static_cast<uint32_t>(printType));
        mHelpers.ValidatePrintType(typeName, static_cast<uint32_t>(printType), method, error);
        if (error.isSet()) return;

        JobRegistry& registry = mActivePrinter->Registry();
        registry.AllocGraphicsDataStruct();
        const uint32_t n = registry.GetGraphicsObjectCount();
        if (n >= JobRegistry::kMaxGraphicsObjects) {
            error.set(__FILE__, __LINE__, method, status::BufferOverflow, Retry,
                      "Maximum number of graphics objects have been added.");
            return;
        }
        GraphicsData& entry = *registry.GetGraphicsData(n);
        entry = GraphicsData{};
        entry.side = side;
        entry.printType = printType;
        entry.graphicType = graphicType;
        if (graphicType != kGraphicTypeNA) {
            SAFEARRAY* client = GetSafeArrayOfVariant(&data);
            LONG lower = 0, upper = -1;
            ::SafeArrayGetLBound(client, 1, &lower);
            ::SafeArrayGetUBound(client, 1, &upper);
            const ULONG length = static_cast<ULONG>(upper - lower + 1);
            {
                void* clientBytes = nullptr;
                HRESULT hr = ::SafeArrayAccessData(client, &clientBytes);
                if (FAILED(hr)) {
                    const std::string text = FormatString("Error accessing image data: %ld.", static_cast<long>(hr));
                    error.set(__FILE__, __LINE__, method, status::Unexpected, Fatal, text.c_str());
                    return;
                }
                Helpers::ValidateImageBpp(static_cast<const uint8_t*>(clientBytes), length, typeName,
                                          static_cast<uint32_t>(printType), method, error);
                // The bytes go through a copy of our own, so the client's array is held no longer.
                if (error.isClear()) {
                    copy = ::SafeArrayCreateVector(VT_UI1, 0, length);
                    if (copy == nullptr) {
                        error.set(__FILE__, __LINE__, method, status::MemoryAllocation, Fatal, "Error creating SafeArray.");
                    } else if (FAILED(hr = ::SafeArrayAccessData(copy, &copyData))) {
                        copyData = nullptr;
                        const std::string text =
                            FormatString("Error accessing image data: %ld.", static_cast<long>(hr));
                        error.set(__FILE__, __LINE__, method, status::Unexpected, Fatal, text.c_str());
                    } else {
                        std::memcpy(copyData, clientBytes, length);
                    }
                }
                ::SafeArrayUnaccessData(client);
            }
            if (error.isSet()) {
                entry = GraphicsData{};
            } else {
                entry.length = length;
                entry.imageData.assign(length, 0);
                std::memcpy(entry.imageData.data(), copyData, length);
                const uint8_t* image = entry.imageData.data();
                mHelpers.readUInt32(image, length, kWidthOffset, entry.width);
                mHelpers.readUInt32(image, length, kHeightOffset, entry.height);
                mRaster.FormatImage(entry, error, method);
                if (error.isSet()) entry = GraphicsData{};
            }
        }
        if (error.isClear()) registry.SetGraphicsObjectCount(n + 1);
    } catch (const std::bad_alloc&) {
        if (error.isClear()) error.set(__FILE__, __LINE__, method, status::MemoryAllocation, Fatal, nullptr);
        DebugTrace("CJob::populateGraphicsDataStruct - out of memory");
    } catch (...) {
        // A layer that was not added must not read as added.
        if (error.isClear()) error.set(__FILE__, __LINE__, method, status::Unexpected, Fatal, "Image processing error.");
        DebugTrace("CJob::populateGraphicsDataStruct - Exception:%ld", static_cast<long>(::GetLastError()));
    }
    if (copy != nullptr) {
        HRESULT hr = S_OK;
        if (copyData != nullptr && FAILED(hr = ::SafeArrayUnaccessData(copy))) {
            const std::string text = FormatString("Error releasing image data: %ld.", static_cast<long>(hr));
            error.set(__FILE__, __LINE__, method, status::MemoryAllocation, Fatal, text.c_str());
        }
        if (FAILED(hr = ::SafeArrayDestroy(copy))) {
            const std::string text = FormatString("Error destroying image data: %ld.", static_cast<long>(hr));
            error.set(__FILE__, __LINE__, method, status::MemoryAllocation, Fatal, text.c_str());
        }
    }
}

STDMETHODIMP CJob::BuildGraphicsLayers(SideEnum side, PrintTypeEnum printType, GraphicTypeEnum graphicType,
                                       VARIANT graphicData) {
    if (waitUnderWay()) return refuseDuringWait(Member::BuildGraphicsLayers);
    return run(Member::BuildGraphicsLayers, [&] {
        if (graphicType != kGraphicTypeNA && !IsLayerImage(graphicData))
            throw Error("BuildGraphicsLayers", status::InvalidArgument, Retry, kInvalidGraphicData);
        Error error;
        validatePrintTypes(side, printType, error);
        mCommandStatus = CommandStatus{};
        Helpers::CheckForError(error, mCommandStatus);
        populateGraphicsDataStruct(side, printType, graphicType, graphicData, error);
        Helpers::CheckForError(error, mCommandStatus);
    });
}

STDMETHODIMP CJob::ClearGraphicsLayers() {
    return run(Member::ClearGraphicsLayers, [&] {
        if (mActivePrinter != nullptr) mActivePrinter->Registry().CleanUpGraphicsDataStruct();
        mJobVars.ClearJobImageDataStruct();
    });
}

// ---------------------------------------------------------------- rasterizing

// The library's tables and adjustments are per process: both callers' "Job" mutex serialises this.
void CJob::rasterizeImageData(Error& error) {
    const char* method = "PrintGraphicsLayers";
    try {
        const bool listed = mHelpers.isListedModel();
        const ConfigurationVariables snapshot = mConfigVars;
        if (!mRaster.LoadParameterFiles(snapshot, listed)) {
            error.set(__FILE__, __LINE__, method, status::Unexpected, Fatal, "Error reading raster LUT files.");
            return;
        }
        mRaster.ResetAllUserScalesBiases();
        const std::string& ribbon = snapshot.ribbonInfo.description;
        JobVarsInfoStruct& info = mJobVars.jobVarsInfo;
        JobRegistry& registry = mActivePrinter->Registry();
        bool backSeen = false;
        const uint32_t count = registry.GetGraphicsObjectCount();
        for (uint32_t i = 0; i < count; ++i) {
            GraphicsData& layer = *registry.GetGraphicsData(i);
            const bool back = layer.side != kFront;
            if (back && snapshot.devInfo.dualSided == 0) {
                error.set(__FILE__, __LINE__, method, status::NotDualSided, Fatal, nullptr);
                return;
            }
            backSeen = backSeen || back;
            const SideTexts& texts = kSideTexts[back ? 1 : 0];
            const float yOffset =
                static_cast<float>(back ? snapshot.cardOffsetInfo.yOffsetBack : snapshot.cardOffsetInfo.yOffsetFront);
            mRaster.yOffset = yOffset;
            const int32_t side = back ? kBack : kFront;
            if (layer.printType == kColor) {
                const bool wantsOffset = Contains(ribbon, "HALF") || Contains(ribbon, "THIRD");
                mRaster.SetUserScaleBias(0, 0, back ? info.yellowIntensityBack : info.yellowIntensityFront);
                mRaster.SetUserScaleBias(1, 0, back ? info.magentaIntensityBack : info.magentaIntensityFront);
                mRaster.SetUserScaleBias(2, 0, back ? info.cyanIntensityBack : info.cyanIntensityFront);
                int32_t halfPanelOffset = 0;
                if (!mRaster.RasterizeColorData(yOffset, layer.imageData.data(), layer.length,
                                                mJobVars.Panel(side, YellowKind), mJobVars.Panel(side, MagentaKind),
                                                mJobVars.Panel(side, CyanKind), wantsOffset ? &halfPanelOffset : nullptr,
                                                ribbon)) {
                    error.set(__FILE__, __LINE__, method, status::Unexpected, Fatal, texts.color);
                    return;
                }
                if (wantsOffset) (back ? info.halfPanelOffsetBack : info.halfPanelOffsetFront) = halfPanelOffset;
            } else if (IsMonoType(layer.printType)) {
                info.monoPrintType = layer.printType;
                int32_t& convType = back ? info.monoConvTypeBack : info.monoConvTypeFront;
                if (layer.printType == kMonoWhite || layer.printType == kMonoWhiteHigh) convType = kMonoText;
                if (!mRaster.RasterizeMonoData(layer.printType, ribbon, snapshot.devInfo.monoBias, convType, yOffset,
                                               back ? info.blackIntensityBack : info.blackIntensityFront, layer.width,
                                               layer.height, layer.imageData.data(), layer.length,
                                               mJobVars.Panel(side, BlackKind),
                                               back ? mJobVars.monoStartBack : mJobVars.monoStartFront,
                                               back ? mJobVars.monoEndBack : mJobVars.monoEndFront)) {
                    error.set(__FILE__, __LINE__, method, status::Unexpected, Fatal, texts.mono);
                    return;
                }
            } else if (layer.printType == kOverlay) {
                if (!mRaster.RasterizeOverlayData(ribbon, yOffset, layer.imageData.data(), layer.length,
                                                  mJobVars.Panel(side, OverlayKind))) {
                    error.set(__FILE__, __LINE__, method, status::Unexpected, Fatal, texts.overlay);
                    return;
                }
            }
        }
        if (backSeen) info.dualSided = 1;
    } catch (...) {
        if (error.isClear()) error.set(__FILE__, __LINE__, method, status::Unexpected, Fatal, "Image processing error.");
        DebugTrace("CJob::rasterizeImageData - Exception");
    }
}

// ---------------------------------------------------------------- submission

bool CJob::isJobBufferFull() {
    // With 5 pending and 1 active the sum is 6 and the buffer is full; 4 and 1 leave room for one
    // more. The submitting methods ask before they change or draw anything in the record's panels.
    return mActivePrinter->GetJobsPending() + mActivePrinter->GetJobsActive() >= kJobBufferSize;
}

void CJob::submitJob(const char* method, int32_t copies, CopyCount copyCount, bool ribbonText, LONG* actionID,
                     short* alarmCode) {
    // S1: an id the client could never follow (the counter file cannot be made, read or
    // written) is not submitted at all.
    const int32_t id = mHelpers.GetNextActionID();
    if (id < JobRegistry::kFirstActionID || id > JobRegistry::kLastActionID)
        throw Error(method, status::CreateJobError, Fatal, "No action id could be taken for this printer.");
    // S2
    mJobVars.jobVarsInfo.actionID = id;
    if (copyCount == CopyCount::Given) mJobVars.jobVarsInfo.copies = copies;
    if (ribbonText) mJobVars.jobVarsInfo.ribbonText = mConfigVars.ribbonInfo.description;
    // S5 before S3: an id the counter does not hold would be handed out again while its
    // job may still run, and a second job under it would take over the first one's status.
    if (!mHelpers.SetActionID(static_cast<uint32_t>(id)))
        throw Error(method, status::CreateJobError, Fatal, "No action id could be taken for this printer.");
    *actionID = id;
    // S3, S4
    Error error;
    JobRegistry& registry = mActivePrinter->Registry();
    registry.AddJobVariables(mJobVars);
    registry.AddJobStatus(id);
    mActivePrinter->AddJobToQueue(id, error);
    mCommandStatus = CommandStatus{};
    Helpers::CheckForError(error, mCommandStatus);
    // S6
    if (alarmCode != nullptr) *alarmCode = 0;
}

// The flag goes up last. A layer build waiting for it could otherwise add its layer before the
// clearing, and lose it. Every method that sets the flag to 0 must end here.
void CJob::endSubmission() {
    mJobVars.Reset();
    static_cast<IJob*>(this)->ClearGraphicsLayers();
    setGraphicsClearedFlag(1);
}

STDMETHODIMP CJob::PrintGraphicsLayers(LONG copies, LONG* actionID, short* alarmCode) {
    constexpr Member member = Member::PrintGraphicsLayers;
    const char* method = reportNameOf(member);
    if (waitUnderWay()) return refuseDuringWait(member);
    if (actionID == nullptr || alarmCode == nullptr)
        return refuse(member, Error(method, status::InvalidArgument, Retry, kNullArguments));
    setGraphicsClearedFlag(0);
    *actionID = 0;
    const HRESULT hr = run(member, [&] {
        const JobRegistry& registry = mActivePrinter->Registry();
        if (!registry.HasGraphicsData() || registry.GetGraphicsObjectCount() == 0)
            throw Error(method, status::EmptyDataStructure, Retry, nullptr);
        const int32_t count = copies < 1 ? 1 : copies;
        if (isJobBufferFull()) throw Error("", status::JobBufferFull, Fatal, "");
        mJobVars.ClearImageData();
        Error error;
        rasterizeImageData(error);
        mCommandStatus = CommandStatus{};
        Helpers::CheckForError(error, mCommandStatus);
        submitJob(method, count, CopyCount::Given, true, actionID, alarmCode);
    });
    endSubmission();
    return hr;
}

STDMETHODIMP CJob::PrintGraphicsLayersWithMagData(LONG copies, BSTR track1, BSTR track2, BSTR track3, LONG* actionID,
                                                  short* alarmCode) {
    constexpr Member member = Member::PrintGraphicsLayersWithMagData;
    const char* method = reportNameOf(member);
    if (waitUnderWay()) return refuseDuringWait(member);
    if (actionID == nullptr || alarmCode == nullptr)
        return refuse(member, Error(method, status::InvalidArgument, Retry, kNullArguments));
    setGraphicsClearedFlag(0);
    *actionID = 0;
    const HRESULT hr = run(member, [&] {
        const JobRegistry& registry = mActivePrinter->Registry();
        if (!registry.HasGraphicsData() || registry.GetGraphicsObjectCount() == 0)
            throw Error(method, status::EmptyDataStructure, Retry, nullptr);
        if (mConfigVars.magEncoderInfo.present == 0) throw Error(method, status::NoMagneticEncoder, Fatal, nullptr);
        const int32_t count = copies < 1 ? 1 : copies;
        if (isJobBufferFull()) throw Error("", status::JobBufferFull, Fatal, "");
        takeMagTracks(method, track1, track2, track3);
        mJobVars.ClearImageData();
        Error error;
        rasterizeImageData(error);
        mCommandStatus = CommandStatus{};
        Helpers::CheckForError(error, mCommandStatus);
        submitJob(method, count, CopyCount::Given, true, actionID, alarmCode);
    });
    endSubmission();
    return hr;
}

}  // namespace tyxo::com
