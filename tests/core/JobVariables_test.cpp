// The job record: defaults, what each reset clears, and copies that share nothing.
#include <gtest/gtest.h>

#include "core/JobVariables.h"

namespace tyxo {
namespace {

// Follows one job record through its life: built with defaults, filled by FillJob, then reset,
// cleared of its panels or copied. ExpectDefaults is the shared yardstick for a new record, a
// reset one and a copy's source after its reset. FillJob supplies values that differ from those
// defaults, so a field that a reset forgets, or a clear wrongly touches, shows up. The last test
// fixes how a side and a panel kind map to a position in the image array.
void ExpectDefaults(const JobVariables& job) {
    const JobVarsInfoStruct& info = job.jobVarsInfo;
    EXPECT_EQ(info.feederSource, 1) << "CardFeeder";
    EXPECT_EQ(info.magCoercivity, 1) << "HighCo";
    EXPECT_EQ(info.magVerification, 1);
    EXPECT_EQ(info.actionID, 0);
    EXPECT_EQ(info.dualSided, 0);
    EXPECT_TRUE(info.ribbonText.empty());
    EXPECT_EQ(info.monoConvTypeFront, 0);
    EXPECT_EQ(info.monoConvTypeBack, 0);
    // The fields are grouped by type because a braced list in a range-for must hold elements of
    // one type. A field of another width belongs in one of the other loops.
    for (int16_t v : {info.yellowIntensityFront, info.yellowIntensityBack, info.magentaIntensityFront,
                      info.magentaIntensityBack, info.cyanIntensityFront, info.cyanIntensityBack,
                      info.blackIntensityFront, info.blackIntensityBack, info.destination, info.dataSource,
                      info.magEncodingType, info.smartCardType, info.smartCardSide})
        EXPECT_EQ(v, 0);
    for (uint8_t v : {info.magDataOnly, info.smartCardDataOnly, info.deleteAfter}) EXPECT_EQ(v, 0);
    for (int32_t v : {info.copies, info.copiesCompleted, info.monoPrintType, info.halfPanelOffsetFront,
                      info.halfPanelOffsetBack})
        EXPECT_EQ(v, 0);
    EXPECT_TRUE(info.track1.empty() && info.track2.empty() && info.track3.empty());
    for (const JobImageDataStruct& panel : job.imageData) {
        EXPECT_EQ(panel.length, 0u);
        EXPECT_TRUE(panel.data.empty());
    }
    EXPECT_EQ(job.monoStartFront, 0);
    EXPECT_EQ(job.monoEndFront, 0);
    EXPECT_EQ(job.monoStartBack, 0);
    EXPECT_EQ(job.monoEndBack, 0);
}

// Covers a sample of the fields, not the whole record. The two magnetic settings are set to 0
// because their default is 1; a zero there is the changed value.
void FillJob(JobVariables& job) {
    job.jobVarsInfo.actionID = 17;
    job.jobVarsInfo.feederSource = 3;
    job.jobVarsInfo.magCoercivity = 0;
    job.jobVarsInfo.magVerification = 0;
    job.jobVarsInfo.ribbonText = "YMCKO";
    job.jobVarsInfo.cyanIntensityBack = -40;
    job.jobVarsInfo.monoConvTypeFront = 2;
    job.jobVarsInfo.track2 = "1234";
    for (int i = 0; i < JobPanelCount; ++i) {
        // Size and content both depend on the index, so swapped panels are noticed: panel 3 holds
        // 103 bytes of value 3. The length field is separate from the vector's size and has to be
        // set with it.
        job.imageData[i].data.assign(100 + i, static_cast<unsigned char>(i));
        job.imageData[i].length = 100 + i;
    }
    job.monoStartFront = 10;
    job.monoEndBack = 900;
}

TEST(JobVariables, NewAndResetRecordsHoldTheDefaults) {
    JobVariables job;
    ExpectDefaults(job);
    FillJob(job);
    // Reset has to put back the defaults that are not zero, such as feederSource 1, so wiping the
    // record to zeros would fail here.
    job.Reset();
    ExpectDefaults(job);
}

TEST(JobVariables, ClearingThePanelsKeepsTheSettings) {
    // Both methods are held to the same contract. Each round fills a fresh record, so the second
    // method does not start from what the first one cleared.
    for (bool viaClearImageData : {false, true}) {
        SCOPED_TRACE(viaClearImageData ? "ClearImageData" : "ClearJobImageDataStruct");
        JobVariables job;
        FillJob(job);
        if (viaClearImageData)
            job.ClearImageData();
        else
            job.ClearJobImageDataStruct();
        for (const JobImageDataStruct& panel : job.imageData) {
            EXPECT_EQ(panel.length, 0u);
            EXPECT_TRUE(panel.data.empty());
        }
        // The mono ranges go with the panels and not with the settings: 10 and 900 return to 0,
        // while the fields of jobVarsInfo checked below stay.
        EXPECT_EQ(job.monoStartFront, 0);
        EXPECT_EQ(job.monoEndBack, 0);
        EXPECT_EQ(job.jobVarsInfo.cyanIntensityBack, -40);
        EXPECT_EQ(job.jobVarsInfo.monoConvTypeFront, 2);
        EXPECT_EQ(job.jobVarsInfo.feederSource, 3);
        EXPECT_EQ(job.jobVarsInfo.ribbonText, "YMCKO");
    }
}

TEST(JobVariables, CopiesKeepTheirPanelsAndSettingsWhenTheSourceIsReset) {
    JobVariables source;
    FillJob(source);
    JobVariables copied(source);
    JobVariables assigned;
    // Assigning to an existing record tests the assignment operator; writing it as an initializer
    // would test the copy constructor a second time.
    assigned = source;
    // Resetting the source after both copies is what exposes sharing: a buffer held in common
    // would be emptied in the copies as well.
    source.Reset();
    for (const JobVariables* job : {&copied, &assigned}) {
        EXPECT_EQ(job->jobVarsInfo.actionID, 17);
        EXPECT_EQ(job->jobVarsInfo.track2, "1234");
        EXPECT_EQ(job->monoEndBack, 900);
        for (int i = 0; i < JobPanelCount; ++i) {
            EXPECT_EQ(job->imageData[i].length, 100u + i);
            // This must stop the test on a mismatch, because back() on an empty vector is
            // undefined.
            ASSERT_EQ(job->imageData[i].data.size(), 100u + i);
            EXPECT_EQ(job->imageData[i].data.back(), i);
        }
    }
    ExpectDefaults(source);
}

// The index is five times the side plus the kind's place in the order yellow, magenta, cyan,
// black, overlay: back cyan is 5 + 2 = 7. Side 2 is taken as the back, so its black panel is 8,
// the same as for side 1.
TEST(JobVariables, PanelBuffersAreFivePerSideFrontFirst) {
    const struct {
        int32_t side;
        PanelKind kind;
        int index;
    } table[] = {{0, YellowKind, 0}, {0, MagentaKind, 1}, {0, CyanKind, 2}, {0, BlackKind, 3}, {0, OverlayKind, 4},
                 {1, YellowKind, 5}, {1, MagentaKind, 6}, {1, CyanKind, 7}, {1, BlackKind, 8}, {1, OverlayKind, 9},
                 {2, BlackKind, 8}};
    for (const auto& row : table) EXPECT_EQ(JobVariables::PanelIndex(row.side, row.kind), row.index);
}

}  // namespace
}  // namespace tyxo
