// The USB seam: only device-like paths are routed, since the layers above name a device
// mutex after the path without its first four characters.
#include "comm/USBDeviceSeam.h"

#include <gtest/gtest.h>

#include <string>

#include "core/UniqueHandle.h"

using tyxo::USBDeviceRoute;
using tyxo::USBDeviceSeam;

namespace {

// After the first four characters the path holds no further backslash, which is what lets the rest
// serve as part of a mutex name.
const std::string kDevice = "\\\\?\\usb#vid_f00d&pid_0042#seamtest#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

// No pipe of that name has to exist, as these tests store and compare the route without opening
// it.
USBDeviceRoute PipeRoute() {
    USBDeviceRoute route;
    route.pipeName = "\\\\.\\pipe\\tyxo-seam-test";
    return route;
}

struct PathCase {
    const char* name;
    std::string path;
    // Expected result of both route() and the later findRoute(): a refused path must not leave an
    // entry behind.
    bool routed;
};

// The rejected paths each break one condition: the prefix, the text after it, the absence of later
// backslashes, or the length. The last one has 8 + 130 = 138 characters.
const PathCase kPaths[] = {
    {"DeviceLikePath", kDevice, true},
    {"UpperCasePrefix", "\\\\?\\USB#VID_F00D&PID_0042#X#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}", true},
    {"PipePath", "\\\\.\\pipe\\tyxo-seam-test", false},
    {"BackslashAfterThePrefix", "\\\\?\\usb#vid_f00d\\pid_0042", false},
    {"OtherDeviceClass", "\\\\?\\hid#vid_f00d&pid_0042#x", false},
    {"PrefixOnly", "\\\\?\\usb#", false},
    {"LongerThanAListedPath", "\\\\?\\usb#" + std::string(130, 'x'), false},
};

class USBDeviceSeamPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(USBDeviceSeamPathTest, RoutesDeviceLikePathsOnly) {
    const PathCase& c = GetParam();
    EXPECT_EQ(USBDeviceSeam::route(c.path, PipeRoute()), c.routed);
    USBDeviceRoute found;
    EXPECT_EQ(USBDeviceSeam::findRoute(c.path, found), c.routed);
    // Routes outlive the call that made them, so each test takes its own away again. Otherwise a
    // later test would still find them.
    USBDeviceSeam::unroute(c.path);
    EXPECT_FALSE(USBDeviceSeam::findRoute(c.path, found));
}

INSTANTIATE_TEST_SUITE_P(Table, USBDeviceSeamPathTest, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(USBDeviceSeam, RoutedPathsCompareWithoutRegardToCase) {
    ASSERT_TRUE(USBDeviceSeam::route(kDevice, PipeRoute()));
    std::string upper = kDevice;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(::toupper(static_cast<unsigned char>(c)));
    USBDeviceRoute found;
    EXPECT_TRUE(USBDeviceSeam::findRoute(upper, found));
    EXPECT_EQ(found.pipeName, PipeRoute().pipeName);
    USBDeviceSeam::unroute(kDevice);
}

TEST(USBDeviceSeam, ShortNameOfARoutedPathNamesADeviceMutex) {
    ASSERT_TRUE(USBDeviceSeam::isDeviceLikePath(kDevice));
    // Windows allows a backslash in a kernel object name only after a namespace prefix such as
    // Global. Dropping four characters leaves "usb#vid_f00d" and so on, which has none.
    const std::string name = "Global\\<<<Tyxo3-Mutex-" + kDevice.substr(4) + ">>>";
    tyxo::UniqueKernelHandle mutex(::CreateMutexA(nullptr, FALSE, name.c_str()));
    EXPECT_TRUE(mutex.valid()) << "CreateMutex failed: " << ::GetLastError();
}

}  // namespace
