// The printer model's registries: job records and statuses by action id, magnetic results,
// the graphics table.
#include <gtest/gtest.h>

#include "printer/JobRegistry.h"

namespace tyxo {
namespace {

// Builds a record with one filled panel, whose length agrees with its data, and two settings, the
// ribbon text and monoEndFront. The queueing test needs both kinds, to see panels leave while
// settings stay.
JobVariables JobWithPanels(int32_t id, const char* ribbon) {
    JobVariables job;
    job.jobVarsInfo.actionID = id;
    job.jobVarsInfo.ribbonText = ribbon;
    job.imageData[FrontYellowPanel].data.assign(655360, 7);
    job.imageData[FrontYellowPanel].length = 655360;
    job.monoEndFront = 1024;
    return job;
}

// The operation name serves only the failure message. The error names T3Prn as its source although
// the registry raises it, and callers see that name.
void ExpectNotFound(const Error& error, const char* operation) {
    EXPECT_EQ(error.getId(), 13003) << operation << ": expected 13003 \"Action ID not found.\"";
    EXPECT_EQ(error.getType(), Fatal);
    EXPECT_EQ(error.sourceFile, "T3Prn");
}

TEST(JobRegistry, CountersReadTheStatusWords) {
    JobRegistry registry;
    Error error;
    // Word number id - 1 goes to job id, so jobs 1 and 2 are finished and job 3 is still running.
    const char* words[] = {"done_ok", "done_error", "in_progress"};
    for (int id = 1; id <= 3; ++id) {
        ASSERT_TRUE(registry.AddJobStatus(id));
        registry.SetJobStatus(id, words[id - 1], 0, 0, 1, "", "", "", error);
    }
    // A job that ended in an error also counts as complete: done_ok and done_error make 2, of
    // which 1 is an error.
    EXPECT_EQ(registry.GetJobsComplete(), 2);
    EXPECT_EQ(registry.GetJobErrors(), 1);
    EXPECT_EQ(registry.GetJobsTotal(), 3);
    std::vector<std::string> list;
    registry.GetJobList(list, error);
    EXPECT_EQ(list, (std::vector<std::string>{"ActionID: 1, Status: done_ok", "ActionID: 2, Status: done_error",
                                              "ActionID: 3, Status: in_progress"}));
    EXPECT_EQ(error.getId(), 0);
}

TEST(JobRegistry, StatusIsReceiveOkAndEveryFieldButTheIdCanBeSet) {
    JobRegistry registry;
    Error error;
    ASSERT_TRUE(registry.AddJobStatus(5));
    std::string status, mag, contact, contactless;
    // Starting at -1 shows that the three zeros below were written by GetJobStatus and weren't
    // there before.
    int32_t code = -1, done = -1, requested = -1;
    registry.GetJobStatus(5, status, code, done, requested, mag, contact, contactless, error);
    EXPECT_EQ(status, "receive_ok");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(requested, 0);
    registry.SetJobStatus(5, "printing", 4001, 1, 3, "mag", "contact", "contactless", error);
    registry.GetJobStatus(5, status, code, done, requested, mag, contact, contactless, error);
    EXPECT_EQ(error.getId(), 0);
    EXPECT_EQ(status, "printing");
    EXPECT_EQ(code, 4001);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(requested, 3);
    // The three texts differ, so comparing them joined also catches two results that were swapped.
    EXPECT_EQ(mag + contact + contactless, "magcontactcontactless");
}

// Each block has its own Error, so a 13003 from one operation can't satisfy the check on the next.
TEST(JobRegistry, UnknownActionIdsAre13003) {
    JobRegistry registry;
    std::string s1, s2, s3, s4;
    int32_t a = 0, b = 0, c = 0;
    {
        Error error;
        registry.GetJobStatus(9, s1, a, b, c, s2, s3, s4, error);
        ExpectNotFound(error, "GetJobStatus");
    }
    {
        Error error;
        registry.SetJobStatus(9, "printing", 0, 0, 0, "", "", "", error);
        ExpectNotFound(error, "SetJobStatus");
        // Setting the status of an unknown id must not create an entry, as indexing into a map
        // would.
        EXPECT_EQ(registry.GetJobsTotal(), 0) << "nothing changes";
    }
    {
        Error error;
        JobVariables job;
        ASSERT_TRUE(registry.AddJobVariables(JobWithPanels(9, "YMCKO")));
        // Queueing needs both the record and the status. Here only the record was added, so the
        // release fails even though the panels are there.
        EXPECT_FALSE(registry.ReleaseJobForQueue(9, job, error)) << "a record without a status is not queued";
        ExpectNotFound(error, "AddJobToQueue");
    }
    {
        Error error;
        // Magnetic results are kept apart from job records: id 9 has a record by now, but no
        // results.
        registry.GetMagReadResults(9, s1, s2, s3, error);
        ExpectNotFound(error, "GetMagReadResults");
    }
}

// Mended: after the counter comes round, a new job of an old id gets its own record and status.
TEST(JobRegistry, ANewJobReplacesTheOldEntryOfItsId) {
    JobRegistry registry;
    Error error;
    ASSERT_TRUE(registry.AddJobVariables(JobWithPanels(12, "YMCKO")));
    ASSERT_TRUE(registry.AddJobStatus(12));
    registry.SetJobStatus(12, "done_ok", 0, 1, 1, "", "", "", error);

    // Adding an id that exists succeeds and replaces the entry; an insert that leaves an existing
    // key alone would keep YMCKO and done_ok. The status also starts afresh, at receive_ok with 0
    // cards done, and the total stays at 1 because nothing was added beside the old entry.
    ASSERT_TRUE(registry.AddJobVariables(JobWithPanels(12, "KRO")));
    ASSERT_TRUE(registry.AddJobStatus(12));
    JobVariables stored;
    ASSERT_TRUE(registry.GetJobVariables(12, stored));
    EXPECT_EQ(stored.jobVarsInfo.ribbonText, "KRO");
    std::string status, s2, s3, s4;
    int32_t a = 0, b = 0, c = 0;
    registry.GetJobStatus(12, status, a, b, c, s2, s3, s4, error);
    EXPECT_EQ(status, "receive_ok");
    EXPECT_EQ(b, 0);
    EXPECT_EQ(registry.GetJobsTotal(), 1);
}

// Ids outside 1 to 999 (an action-id file that could not be read gives -1) are not stored,
// so the queueing reports 13003 and the maps never hold more than 999 entries.
TEST(JobRegistry, OnlyIdsFromOneTo999AreStored) {
    JobRegistry registry;
    // The values next to both bounds, and the -1 of an unreadable id file. Both add methods refuse
    // them with false and leave the registry unchanged.
    for (int32_t id : {-1, 0, 1000}) {
        EXPECT_FALSE(registry.AddJobVariables(JobWithPanels(id, "YMCKO"))) << id;
        EXPECT_FALSE(registry.AddJobStatus(id)) << id;
    }
    EXPECT_EQ(registry.GetJobsTotal(), 0);
    // Every id in the range is accepted, the bounds 1 and 999 included, so the total reaches its
    // maximum.
    for (int32_t id = 1; id <= 999; ++id) ASSERT_TRUE(registry.AddJobStatus(id));
    EXPECT_EQ(registry.GetJobsTotal(), 999);
}

// Mended: once queued, the record's panel data lives in the queue alone.
TEST(JobRegistry, QueueingHandsThePanelsOverAndKeepsTheSettings) {
    JobRegistry registry;
    Error error;
    ASSERT_TRUE(registry.AddJobVariables(JobWithPanels(3, "YMCKO")));
    ASSERT_TRUE(registry.AddJobStatus(3));
    JobVariables queued;
    // After this call the queued copy holds the settings and the 655360 bytes, while the registry
    // keeps the settings alone. Large panels thus exist once, and later questions about the job
    // can still be answered from the record.
    ASSERT_TRUE(registry.ReleaseJobForQueue(3, queued, error));
    EXPECT_EQ(error.getId(), 0);
    EXPECT_EQ(queued.jobVarsInfo.actionID, 3);
    EXPECT_EQ(queued.imageData[FrontYellowPanel].length, 655360u);
    EXPECT_EQ(queued.imageData[FrontYellowPanel].data.size(), 655360u);
    EXPECT_EQ(queued.monoEndFront, 1024);
    JobVariables stored;
    ASSERT_TRUE(registry.GetJobVariables(3, stored));
    EXPECT_EQ(stored.jobVarsInfo.ribbonText, "YMCKO");
    // Every panel is checked for both length and data, because a length left above zero over empty
    // data would lead a reader past the end.
    for (const JobImageDataStruct& panel : stored.imageData) {
        EXPECT_EQ(panel.length, 0u);
        EXPECT_TRUE(panel.data.empty());
    }
}

TEST(JobRegistry, MagneticResultsAreFetchedOnceAndANewJobsReplaceOldOnes) {
    JobRegistry registry;
    registry.SetMagReadResults(4, "old1", "old2", "old3");
    // The second call for the same id overwrites the first, so a reused id never gives back the
    // tracks of the earlier job.
    registry.SetMagReadResults(4, "t1", "t2", "t3");
    std::string t1, t2, t3;
    Error error;
    registry.GetMagReadResults(4, t1, t2, t3, error);
    EXPECT_EQ(error.getId(), 0);
    EXPECT_EQ(t1 + t2 + t3, "t1t2t3");
    // Reading removes the entry, so the second fetch ends in 13003. A caller has to keep the texts
    // from its first call.
    registry.GetMagReadResults(4, t1, t2, t3, error);
    ExpectNotFound(error, "GetMagReadResults the second time");
}

TEST(JobRegistry, GraphicsTableLivesFromTheFirstLayerUntilCleanUp) {
    JobRegistry registry;
    // The count can be set without a table, and the clean-up has to reset it in that case too.
    registry.SetGraphicsObjectCount(5);
    registry.CleanUpGraphicsDataStruct();  // no table: only the count goes
    EXPECT_EQ(registry.GetGraphicsObjectCount(), 0u);
    EXPECT_FALSE(registry.HasGraphicsData());
    // Without a table, even index 0 gives null, so callers must test the pointer before use.
    EXPECT_EQ(registry.GetGraphicsData(0), nullptr);

    registry.AllocGraphicsDataStruct();
    ASSERT_TRUE(registry.HasGraphicsData());
    EXPECT_EQ(registry.GetGraphicsObjectCount(), 0u);
    // The table has 260 entries, 0 to 259; the first index beyond gives null instead of a pointer
    // past the end.
    ASSERT_NE(registry.GetGraphicsData(259), nullptr);
    EXPECT_EQ(registry.GetGraphicsData(260), nullptr);
    registry.GetGraphicsData(0)->imageData.assign(10, 1);
    // The count is set by hand after the image is filled; writing an entry doesn't raise it. Both
    // have to survive the second allocation, so that a later layer can ask for the table without
    // losing the earlier ones.
    registry.SetGraphicsObjectCount(1);
    registry.AllocGraphicsDataStruct();  // an existing table stays
    EXPECT_EQ(registry.GetGraphicsData(0)->imageData.size(), 10u);
    EXPECT_EQ(registry.GetGraphicsObjectCount(), 1u);
    // With a table present, the clean-up drops the table and the count together.
    registry.CleanUpGraphicsDataStruct();
    EXPECT_FALSE(registry.HasGraphicsData());
    EXPECT_EQ(registry.GetGraphicsObjectCount(), 0u);
}

}  // namespace
}  // namespace tyxo
