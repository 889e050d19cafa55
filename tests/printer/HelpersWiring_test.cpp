// The wiring of a Helpers to its records, streams and printer models, as a Job has it: the
// models reach the helpers they were given, seen through a record redirect, which carries
// along only the helpers that share the model's record.
#include "printer/HelpersWiring.h"

#include "comm/TyxoEthernetStream.h"
#include "comm/TyxoUSBStream.h"
#include "core/ConfigurationVariables.h"
#include "core/JobVariables.h"
#include "printer/Helpers.h"
#include "printer/Raster.h"
#include "printer/T3Prn.h"

#include <gtest/gtest.h>

namespace tyxo {
namespace {

class HelpersWiringTest : public ::testing::Test {
protected:
    // Whether a redirect of model's record moves helpers' along: the model then calls
    // these helpers, which share its record.
    static bool redirectCarries(T3Prn& model, Helpers& helpers) {
        ConfigurationVariables* const before = helpers.mConfigVars;
        ConfigurationVariables other;
        bool carried = false;
        {
            const T3Prn::RecordRedirect redirect(model, other);
            carried = helpers.mConfigVars == &other && model.GetConfigurationVariables() == &other;
        }
        EXPECT_EQ(helpers.mConfigVars, before) << "the redirect is undone";
        return carried;
    }

    TyxoUSBStream usbStream;
    TyxoEthernetStream ethernetStream;
    T3Prn usb{&usbStream};
    T3Prn network{&ethernetStream};
    ConfigurationVariables config;
    JobVariables job;
    Raster raster;
    Helpers helpers;
    HelpersWiring wiring{helpers,
                         {.config = &config,
                          .jobVars = &job,
                          .raster = &raster,
                          .usbStream = &usbStream,
                          .ethernetStream = &ethernetStream,
                          .usbModel = &usb},
                         {&usb, &network}};
};

TEST_F(HelpersWiringTest, EveryModelSharesTheHelpersRecordAndTheFirstIsInUse) {
    EXPECT_EQ(helpers.mConfigVars, &config);
    EXPECT_EQ(helpers.mJobVars, &job);
    EXPECT_EQ(helpers.mRaster, &raster);
    EXPECT_EQ(helpers.mUSBStream, &usbStream);
    EXPECT_EQ(helpers.mEthernetStream, &ethernetStream);
    EXPECT_EQ(helpers.mUsbPrinter, &usb);
    EXPECT_EQ(helpers.mPrinter, &usb);
    EXPECT_TRUE(redirectCarries(usb, helpers));
    EXPECT_TRUE(redirectCarries(network, helpers));

    wiring.use(network);
    EXPECT_EQ(helpers.mPrinter, &network);
    EXPECT_EQ(helpers.mUsbPrinter, &usb) << "the USB queue lookup stays on the USB model";
    EXPECT_TRUE(redirectCarries(network, helpers));
    wiring.use(usb);
    EXPECT_EQ(helpers.mPrinter, &usb);
}

// A listing lends the model it lists records of its own; the model then comes back to the
// Job's helpers and record, and the model in use stays the one it was.
TEST_F(HelpersWiringTest, AModelLentOtherRecordsComesBackWithoutBecomingTheOneInUse) {
    {
        ConfigurationVariables listed;
        Helpers listing;
        const HelpersWiring lent(listing, {.config = &listed}, {&network});
        EXPECT_EQ(listing.mPrinter, &network);
        EXPECT_EQ(listing.mJobVars, nullptr);
        EXPECT_EQ(listing.mUsbPrinter, nullptr);
        EXPECT_EQ(network.GetConfigurationVariables(), &listed);
        EXPECT_TRUE(redirectCarries(network, listing));
        EXPECT_FALSE(redirectCarries(network, helpers));
        EXPECT_EQ(helpers.mPrinter, &usb);
        wiring.lend(network);
    }
    EXPECT_EQ(network.GetConfigurationVariables(), &config);
    EXPECT_TRUE(redirectCarries(network, helpers));
    EXPECT_EQ(helpers.mPrinter, &usb);
    EXPECT_EQ(helpers.mConfigVars, &config);
}

}  // namespace
}  // namespace tyxo
