// The printer model's job, job-status, magnetic-result and graphics registries.
#include "printer/JobRegistry.h"

#include "core/CaughtError.h"
#include "core/DebugTrace.h"
#include "core/StatusCodes.h"

namespace tyxo {

namespace {
constexpr char kSource[] = "T3Prn";
}  // namespace

JobRegistry::JobRegistry() { DebugTrace("JobRegistry::JobRegistry"); }

JobRegistry::~JobRegistry() {
    DebugTrace("JobRegistry::~JobRegistry");
    Clear();
}

// Both ends count: 1 and 999 pass, 0 and 1000 do not. Only the two Add methods ask this; the
// lookups by id let a miss in the map answer instead.
bool JobRegistry::IsActionID(int32_t actionID) { return actionID >= kFirstActionID && actionID <= kLastActionID; }

bool JobRegistry::AddJobVariables(JobVariables job) {
    // Copied out before the record is moved into the map below, so the key does not depend on a
    // moved-from object.
    const int32_t id = job.jobVarsInfo.actionID;
    DebugTrace("T3Prn::AddJobVariables - actionID:%d", id);
    if (!IsActionID(id)) return false;
    std::lock_guard<std::mutex> lock(mLock);
    // Assigns over an entry already there, where a plain insert would keep it: when id 1 comes
    // round again, the old job's settings and images must not be used for the new one.
    jobVarMap.insert_or_assign(id, std::move(job));
    return true;
}

// Starts the job's status entry, which SetJobStatus later updates but never creates, so this has
// to run first for an id.
bool JobRegistry::AddJobStatus(int32_t actionID) {
    DebugTrace("T3Prn::AddJobStatus - actionID:%d", actionID);
    if (!IsActionID(actionID)) return false;
    JobStatusInfo status;
    status.actionID = actionID;
    status.printingStatus = kReceiveOk;
    std::lock_guard<std::mutex> lock(mLock);
    // The whole entry is replaced, so error code, copy counts and the three encoding statuses of
    // an earlier job with this id go back to their defaults.
    JobStatusMap.insert_or_assign(actionID, status);
    return true;
}

bool JobRegistry::HasJobStatus(int32_t actionID) const {
    std::lock_guard<std::mutex> lock(mLock);
    return JobStatusMap.count(actionID) != 0;
}

bool JobRegistry::ReleaseJobForQueue(int32_t actionID, JobVariables& job, Error& error) {
    DebugTrace("T3Prn::ReleaseJobForQueue - actionID:%d", actionID);
    std::lock_guard<std::mutex> lock(mLock);
    auto entry = jobVarMap.find(actionID);
    if (JobStatusMap.count(actionID) == 0 || entry == jobVarMap.end()) {
        error = Error(kSource, __LINE__, "AddJobToQueue", status::ActionIdNotFound, Fatal, "");
        return false;
    }
    JobVariables& stored = entry->second;
    job.jobVarsInfo = stored.jobVarsInfo;
    for (size_t i = 0; i < stored.imageData.size(); ++i) {
        job.imageData[i] = std::move(stored.imageData[i]);
        stored.imageData[i] = JobImageDataStruct{};
    }
    job.monoStartFront = stored.monoStartFront;
    job.monoEndFront = stored.monoEndFront;
    job.monoStartBack = stored.monoStartBack;
    job.monoEndBack = stored.monoEndBack;
    return true;
}

bool JobRegistry::GetJobVariables(int32_t actionID, JobVariables& job) const {
    std::lock_guard<std::mutex> lock(mLock);
    auto entry = jobVarMap.find(actionID);
    if (entry == jobVarMap.end()) return false;
    job = entry->second;
    return true;
}

void JobRegistry::GetJobStatus(int32_t actionID, std::string& printingStatus, int32_t& errorCode,
                               int32_t& copiesCompleted, int32_t& copiesRequested, std::string& magStatus,
                               std::string& contactStatus, std::string& contactlessStatus, Error& error) const {
    DebugTrace("T3Prn::GetJobStatus - actionID:%d", actionID);
    std::lock_guard<std::mutex> lock(mLock);
    auto entry = JobStatusMap.find(actionID);
    if (entry == JobStatusMap.end()) {
        error = Error(kSource, __LINE__, "GetJobStatus", status::ActionIdNotFound, Fatal, "");
        return;
    }
    const JobStatusInfo& status = entry->second;
    printingStatus = status.printingStatus;
    errorCode = status.errorCode;
    copiesCompleted = status.copiesCompleted;
    copiesRequested = status.copiesRequested;
    magStatus = status.magStatus;
    contactStatus = status.contactStatus;
    contactlessStatus = status.contactlessStatus;
}

void JobRegistry::SetJobStatus(int32_t actionID, const std::string& printingStatus, int32_t errorCode,
                               int32_t copiesCompleted, int32_t copiesRequested, const std::string& magStatus,
                               const std::string& contactStatus, const std::string& contactlessStatus,
                               Error& error) {
    DebugTrace("T3Prn::SetJobStatus - actionID:%d, status:%s, errorCode:%d", actionID, printingStatus.c_str(),
               errorCode);
    std::lock_guard<std::mutex> lock(mLock);
    auto entry = JobStatusMap.find(actionID);
    if (entry == JobStatusMap.end()) {
        error = Error(kSource, __LINE__, "SetJobStatus", status::ActionIdNotFound, Fatal, "");
        return;
    }
    JobStatusInfo& status = entry->second;
    status.printingStatus = printingStatus;
    status.errorCode = errorCode;
    status.copiesCompleted = copiesCompleted;
    status.copiesRequested = copiesRequested;
    status.magStatus = magStatus;
    status.contactStatus = contactStatus;
    status.contactlessStatus = contactlessStatus;
}

// Appends to the caller's list without clearing it, in ascending id order because the map is
// sorted; an entry reads like "ActionID: 7, Status: receive_ok". If an exception interrupts the
// loop, the lines already added stay in the list and error is set.
void JobRegistry::GetJobList(std::vector<std::string>& list, Error& error) const {
    DebugTrace("T3Prn::GetJobList");
    try {
        std::lock_guard<std::mutex> lock(mLock);
        for (const auto& [id, status] : JobStatusMap)
            list.push_back("ActionID: " + std::to_string(id) + ", Status: " + status.printingStatus);
    } catch (...) {
        CatchInto(error, "GetJobList");
    }
}

// Matches the word anywhere in the status text, not the whole text. It takes mLock itself, and
// std::mutex is not recursive, so it must not be called with the lock held.
int32_t JobRegistry::CountStatusesContaining(const char* word) const {
    std::lock_guard<std::mutex> lock(mLock);
    int32_t count = 0;
    for (const auto& entry : JobStatusMap)
        if (entry.second.printingStatus.find(word) != std::string::npos) ++count;
    return count;
}

// "done_error" contains "done", so such a job is counted here and in GetJobErrors as well: with
// the statuses "receive_ok" and "done_error" both give 1.
int32_t JobRegistry::GetJobsComplete() const { return CountStatusesContaining("done"); }
int32_t JobRegistry::GetJobErrors() const { return CountStatusesContaining("done_error"); }

int32_t JobRegistry::GetJobsTotal() const {
    std::lock_guard<std::mutex> lock(mLock);
    return static_cast<int32_t>(JobStatusMap.size());
}

void JobRegistry::SetMagReadResults(int32_t actionID, const std::string& track1, const std::string& track2,
                                    const std::string& track3) {
    DebugTrace("T3Prn::SetMagReadResults - actionID:%d", actionID);
    std::lock_guard<std::mutex> lock(mLock);
    // A result left unfetched by a job 999 ids ago must not reach the new job of that id.
    MagReadResultMap.insert_or_assign(actionID, MagTrackData{track1, track2, track3});
}

void JobRegistry::GetMagReadResults(int32_t actionID, std::string& track1, std::string& track2, std::string& track3,
                                    Error& error) {
    DebugTrace("T3Prn::GetMagReadResults - actionID:%d", actionID);
    std::lock_guard<std::mutex> lock(mLock);
    auto entry = MagReadResultMap.find(actionID);
    if (entry == MagReadResultMap.end()) {
        error = Error(kSource, __LINE__, "GetMagReadResults", status::ActionIdNotFound, Fatal, "");
        return;
    }
    track1 = entry->second.track1;
    track2 = entry->second.track2;
    track3 = entry->second.track3;
    MagReadResultMap.erase(entry);
}

void JobRegistry::AllocGraphicsDataStruct() {
    DebugTrace("T3Prn::AllocGraphicsDataStruct");
    // An existing table is kept with its layers and its count, so a repeated call does not lose a
    // card that is being built.
    if (mGData) return;
    mGraphicsObjectCount.exchange(0);
    mGData = std::make_unique<std::array<GraphicsData, kMaxGraphicsObjects>>();
}

void JobRegistry::CleanUpGraphicsDataStruct() {
    DebugTrace("T3Prn::CleanUpGraphicsDataStruct");
    mGData.reset();  // each entry owns its image bytes
    mGraphicsObjectCount.exchange(0);
}

// Sets the number only; it neither creates nor resizes the table, and GetGraphicsData checks an
// index against the table's size, not against this count.
void JobRegistry::SetGraphicsObjectCount(uint32_t count) { mGraphicsObjectCount.exchange(count); }

uint32_t JobRegistry::GetGraphicsObjectCount() const { return mGraphicsObjectCount.load(); }

// Index 259 is the last one accepted. The pointer leads into the table itself, so it must not be
// used after CleanUpGraphicsDataStruct or Clear has freed it.
GraphicsData* JobRegistry::GetGraphicsData(uint32_t index) {
    if (!mGData || index >= kMaxGraphicsObjects) return nullptr;
    return &(*mGData)[index];
}

void JobRegistry::Clear() {
    DebugTrace("JobRegistry::Clear");
    {
        // Held for the three maps only, so that no caller sees a job's record gone and its status
        // still there; the graphics table is not under this lock.
        std::lock_guard<std::mutex> lock(mLock);
        jobVarMap.clear();
        JobStatusMap.clear();
        MagReadResultMap.clear();
    }
    CleanUpGraphicsDataStruct();
}

}  // namespace tyxo
