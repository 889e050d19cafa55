// The job record: defaults, resets and deep copies.
#include "core/JobVariables.h"

#include "core/DebugTrace.h"

namespace tyxo {

JobVariables::JobVariables() {
    DebugTrace("JobVariables::JobVariables");
    Reset();
}

JobVariables::~JobVariables() = default;

JobVariables::JobVariables(const JobVariables& other) = default;

// Members are copied one by one, so a member added to the class must be added here too; the
// defaulted copy constructor and the moves pick it up by themselves.
JobVariables& JobVariables::operator=(const JobVariables& other) {
    DebugTrace("JobVariables::operator= - actionID:%d", other.jobVarsInfo.actionID);
    if (this == &other) return *this;
    jobVarsInfo = other.jobVarsInfo;
    imageData = other.imageData;
    monoStartFront = other.monoStartFront;
    monoEndFront = other.monoEndFront;
    monoStartBack = other.monoStartBack;
    monoEndBack = other.monoEndBack;
    return *this;
}

void JobVariables::Reset() {
    DebugTrace("JobVariables::Reset");
    clearJobVarsInfoStruct();
    ClearJobImageDataStruct();
}

void JobVariables::clearJobVarsInfoStruct() {
    DebugTrace("JobVariables::clearJobVarsInfoStruct");
    // Restores the declared defaults, which are not all zero: `feederSource`, `magCoercivity` and
    // `magVerification` return to 1.
    jobVarsInfo = JobVarsInfoStruct{};
}

// Empties the panels and the mono ranges but keeps the job's settings.
void JobVariables::ClearJobImageDataStruct() {
    DebugTrace("JobVariables::ClearJobImageDataStruct");
    for (JobImageDataStruct& panel : imageData) {
        std::vector<unsigned char>().swap(panel.data);  // gives the memory back, not just the size
        panel.length = 0;
    }
    monoStartFront = monoEndFront = monoStartBack = monoEndBack = 0;
}

void JobVariables::ClearImageData() {
    DebugTrace("JobVariables::ClearImageData");
    ClearJobImageDataStruct();
}

int JobVariables::PanelIndex(int32_t side, PanelKind kind) {
    // Works because PanelKind lists the panels in the same order as each side's block in JobPanel:
    // side 1 with CyanKind gives 5 + 2 = 7, BackCyanPanel.
    return (side == 0 ? FrontYellowPanel : BackYellowPanel) + static_cast<int>(kind);
}

}  // namespace tyxo
