// The record of one print job: its settings and identity and its ten rasterized panels.
// A plain value: copies are deep and share nothing, so the job map and queue own their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tyxo {

struct JobVarsInfoStruct {
    int32_t actionID = 0;
    uint8_t dualSided = 0;
    std::string ribbonText;
    int32_t monoConvTypeFront = 0;  // MonoConvTypeEnum
    int32_t monoConvTypeBack = 0;
    int16_t yellowIntensityFront = 0;  // -100 to 100
    int16_t yellowIntensityBack = 0;
    int16_t magentaIntensityFront = 0;
    int16_t magentaIntensityBack = 0;
    int16_t cyanIntensityFront = 0;
    int16_t cyanIntensityBack = 0;
    int16_t blackIntensityFront = 0;
    int16_t blackIntensityBack = 0;
    int16_t feederSource = 1;  // FeederSourceEnum, CardFeeder
    int16_t destination = 0;   // DestinationTypeEnum, Eject
    int16_t dataSource = 0;    // DataSourceEnum bits
    uint8_t magDataOnly = 0;
    int16_t magCoercivity = 1;    // MagCoercivityEnum, HighCo
    int16_t magEncodingType = 0;  // MagEncodingTypeEnum, ISO
    uint8_t magVerification = 1;
    uint8_t smartCardDataOnly = 0;
    int16_t smartCardType = 0;  // SmartCardTypeEnum, None
    int16_t smartCardSide = 0;  // SideEnum
    uint8_t deleteAfter = 0;
    int32_t copies = 0;
    int32_t copiesCompleted = 0;
    std::string track1;
    std::string track2;
    std::string track3;
    int32_t monoPrintType = 0;  // PrintTypeEnum of the mono layer rasterized last
    int32_t halfPanelOffsetFront = 0;
    int32_t halfPanelOffsetBack = 0;
};

struct JobImageDataStruct {
    std::vector<unsigned char> data;
    uint32_t length = 0;  // number of panel bytes
};

// Index of a panel buffer: five per side, front first.
enum JobPanel : int {
    FrontYellowPanel, FrontMagentaPanel, FrontCyanPanel, FrontBlackPanel, FrontOverlayPanel,
    BackYellowPanel, BackMagentaPanel, BackCyanPanel, BackBlackPanel, BackOverlayPanel,
    JobPanelCount
};
enum PanelKind : int { YellowKind, MagentaKind, CyanKind, BlackKind, OverlayKind };

class JobVariables {
public:
    JobVariables();
    ~JobVariables();
    JobVariables(const JobVariables& other);
    JobVariables& operator=(const JobVariables& other);
    // Moves hand the panel buffers over without copying them.
    JobVariables(JobVariables&& other) noexcept = default;
    JobVariables& operator=(JobVariables&& other) noexcept = default;

    void Reset();
    void clearJobVarsInfoStruct();
    void ClearJobImageDataStruct();
    void ClearImageData();

    // Side 0 is the front; every other value the back.
    static int PanelIndex(int32_t side, PanelKind kind);
    JobImageDataStruct& Panel(int32_t side, PanelKind kind) { return imageData[PanelIndex(side, kind)]; }
    const JobImageDataStruct& Panel(int32_t side, PanelKind kind) const { return imageData[PanelIndex(side, kind)]; }

    JobVarsInfoStruct jobVarsInfo;
    std::array<JobImageDataStruct, JobPanelCount> imageData;
    int32_t monoStartFront = 0;
    int32_t monoEndFront = 0;
    int32_t monoStartBack = 0;
    int32_t monoEndBack = 0;
};

}  // namespace tyxo
