// The printer model's registries: job records and job statuses by action id, magnetic read
// results, and the graphics layers of the card being built. Held by T3Prn.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Error.h"
#include "core/JobVariables.h"

namespace tyxo {

struct JobStatusInfo {
    int32_t actionID = 0;
    std::string printingStatus;
    int32_t errorCode = 0;
    int32_t copiesCompleted = 0;
    int32_t copiesRequested = 0;
    std::string magStatus;
    std::string contactStatus;
    std::string contactlessStatus;
};

struct MagTrackData {
    std::string track1;
    std::string track2;
    std::string track3;
};

// One graphics layer of the card being built; the image is the bytes of a BMP file.
struct GraphicsData {
    int32_t side = 0;         // SideEnum
    int32_t printType = 0;    // PrintTypeEnum
    int32_t graphicType = 0;  // GraphicTypeEnum
    std::vector<unsigned char> imageData;
    uint32_t length = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

class JobRegistry {
public:
    static constexpr uint32_t kMaxGraphicsObjects = 260;
    // Action ids run from 1 to 999, so each map holds at most 999 entries.
    static constexpr int32_t kFirstActionID = 1;
    static constexpr int32_t kLastActionID = 999;
    static constexpr char kReceiveOk[] = "receive_ok";

    JobRegistry();
    ~JobRegistry();
    JobRegistry(const JobRegistry&) = delete;
    JobRegistry& operator=(const JobRegistry&) = delete;

    // A new job whose id meets an old entry (the counter comes round after 999) replaces
    // it. False, with nothing stored, for an id outside 1 to 999.
    bool AddJobVariables(JobVariables job);
    bool AddJobStatus(int32_t actionID);
    bool HasJobStatus(int32_t actionID) const;

    // For the queueing: hands the job record of the id over whole and keeps only its
    // settings, so the panel data lives on in the queue alone. 13003 when the id has no
    // status or no record.
    bool ReleaseJobForQueue(int32_t actionID, JobVariables& job, Error& error);
    // The record's settings, without panel data once it was queued; false when absent.
    bool GetJobVariables(int32_t actionID, JobVariables& job) const;

    void GetJobStatus(int32_t actionID, std::string& printingStatus, int32_t& errorCode,
                      int32_t& copiesCompleted, int32_t& copiesRequested, std::string& magStatus,
                      std::string& contactStatus, std::string& contactlessStatus, Error& error) const;
    void SetJobStatus(int32_t actionID, const std::string& printingStatus, int32_t errorCode,
                      int32_t copiesCompleted, int32_t copiesRequested, const std::string& magStatus,
                      const std::string& contactStatus, const std::string& contactlessStatus, Error& error);
    void GetJobList(std::vector<std::string>& list, Error& error) const;
    int32_t GetJobsComplete() const;
    int32_t GetJobErrors() const;
    int32_t GetJobsTotal() const;

    void SetMagReadResults(int32_t actionID, const std::string& track1, const std::string& track2,
                           const std::string& track3);
    void GetMagReadResults(int32_t actionID, std::string& track1, std::string& track2, std::string& track3,
                           Error& error);

    void AllocGraphicsDataStruct();
    void CleanUpGraphicsDataStruct();
    void SetGraphicsObjectCount(uint32_t count);
    uint32_t GetGraphicsObjectCount() const;
    bool HasGraphicsData() const { return mGData != nullptr; }
    // The entry at index, or null when there is no table or the index is past it.
    GraphicsData* GetGraphicsData(uint32_t index);

    // Drops every entry (the printer model's destruction).
    void Clear();

private:
    static bool IsActionID(int32_t actionID);
    int32_t CountStatusesContaining(const char* word) const;

    mutable std::mutex mLock;  // the maps; the named mutexes order callers across processes
    std::map<int32_t, MagTrackData> MagReadResultMap;
    std::map<int32_t, JobVariables> jobVarMap;
    std::map<int32_t, JobStatusInfo> JobStatusMap;
    std::atomic<uint32_t> mGraphicsObjectCount{0};
    std::unique_ptr<std::array<GraphicsData, kMaxGraphicsObjects>> mGData;
};

}  // namespace tyxo
