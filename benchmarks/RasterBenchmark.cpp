// Times image preparation and rasterization of one card, a colour front with black and
// overlay layers and a mono back, against what sending a side's five panels takes.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/JobVariables.h"
#include "core/PanelFormat.h"
#include "printer/JobRegistry.h"
#include "printer/Raster.h"
#include "tests/support/TestBitmap.h"

using namespace tyxo;
using Clock = std::chrono::steady_clock;

namespace {

// The even count matters to Median, which then has no single middle value to take.
constexpr int kRuns = 10;
// Five panels of 655,360 bytes on a 100 Mbit/s link.
constexpr double kSendSideMs = 5.0 * panel::kPanelBytes * 8.0 / 100e6 * 1000.0;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its own copy, so sorting leaves the caller's run order alone. Expects at least one value.
// With the 10 runs used here it returns index 5, the sixth smallest, without averaging the two
// middle ones.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One source image of the card: side 0 is the front and 1 the back; print type 0 is colour, 2
// black and 3 overlay, as Rasterize dispatches them.
struct Layer {
    int side;
    int printType;
    std::vector<unsigned char> bmp;
};

// Builds a fresh entry with its own copy of the bitmap, because FormatImage takes the entry by
// mutable reference and each run must start from the same unprepared image.
GraphicsData EntryOf(const Layer& layer) {
    GraphicsData entry;
    entry.side = layer.side;
    entry.printType = layer.printType;
    test::BmpView view(layer.bmp);
    entry.width = static_cast<uint32_t>(view.width());
    entry.height = static_cast<uint32_t>(view.height());
    entry.imageData = layer.bmp;
    entry.length = static_cast<uint32_t>(layer.bmp.size());
    return entry;
}

// Expects an entry that FormatImage has already handled: data, length, width and height are read
// as that call left them. Print type 2 reaches the default branch, where the side also picks which
// start and end fields of the job are filled.
bool Rasterize(Raster& raster, GraphicsData& entry, JobVariables& job) {
    const int side = entry.side;
    switch (entry.printType) {
        case 0:
            return raster.RasterizeColorData(0, entry.imageData.data(), entry.length, job.Panel(side, YellowKind),
                                             job.Panel(side, MagentaKind), job.Panel(side, CyanKind), nullptr, "YMCKO");
        case 3:
            return raster.RasterizeOverlayData("YMCKO", 0, entry.imageData.data(), entry.length,
                                               job.Panel(side, OverlayKind));
        default:
            return raster.RasterizeMonoData(entry.printType, "YMCKO", 0, 0, 0, 0, entry.width, entry.height,
                                            entry.imageData.data(), entry.length, job.Panel(side, BlackKind),
                                            side == 0 ? job.monoStartFront : job.monoStartBack,
                                            side == 0 ? job.monoEndFront : job.monoEndBack);
    }
}

}  // namespace

int main() {
    char base[MAX_PATH];
    ::GetTempPathA(MAX_PATH, base);
    // The temp path already ends in a backslash, so none is added. The folder outlives the run,
    // and a later run finds it in place.
    const std::string folder = std::string(base) + "tyxo-raster-benchmark";
    ::CreateDirectoryA(folder.c_str(), nullptr);
    Raster raster;
    const struct {
        uint16_t id;
        const char* name;
    } files[] = {{107, "Tyxo3ProcessParams.txt"}, {108, "Tyxo3LutsKd.txt"}, {109, "Tyxo3Luts.txt"}};
    // The library has to be loaded before the tables, which are then read from the same folder.
    if (!raster.ExtractDllResource(106, folder + "\\Tyxo3Raster.dll", true)) {
        std::printf("the raster library could not be written out and loaded\n");
        return 1;
    }
    for (const auto& f : files) raster.ExtractFileResource(f.id, folder + "\\" + f.name, true);
    if (!raster.LoadLuts(folder, "Tyxo3Luts.txt", "Tyxo3LutsKd.txt") ||
        !raster.LoadProcessParams(folder, "Tyxo3ProcessParams.txt")) {
        std::printf("the raster tables could not be loaded\n");
        return 1;
    }

    // A photo-like colour front (portrait, so it is rotated too), a black text layer, an
    // overlay with a window, and a mono back.
    const uint32_t W = panel::kCardWidth, H = panel::kCardHeight;
    const std::vector<Layer> layers = {
        {0, 0, test::MakeBmp24(H, W, [](uint32_t x, uint32_t y) {
             // The divisors spread the first two components over the image. At x 320, y 512 they
             // are 320 * 255 / 640 = 127 and 512 * 255 / 1024 = 127, and the third is 832 & 255 =
             // 64.
             return test::Rgb{static_cast<uint8_t>(x * 255 / 640), static_cast<uint8_t>(y * 255 / 1024),
                              static_cast<uint8_t>((x ^ y) & 0xFF)};
         })},
        {0, 2, test::MakeBmp24(W, H, [](uint32_t x, uint32_t y) {
             // Black bars 8 rows high in every 32 rows, from column 51 to column 899.
             return (y / 8) % 4 == 0 && x > 50 && x < 900 ? test::kBlack : test::kWhite;
         })},
        {0, 3, test::MakeBmp1(W, H, [](uint32_t x, uint32_t y) { return !(x > 600 && y > 300); })},
        {1, 2, test::MakeBmp1(W, H, [](uint32_t x, uint32_t y) { return (x / 16 + y / 16) % 2 == 0; })},
    };

    std::vector<double> prepare[2], rasterize[2];
    for (int run = 0; run < kRuns; ++run) {
        // A new job per run keeps one run's panels out of the next; its construction lies outside
        // the timed spans.
        JobVariables job;
        raster.ResetAllUserScalesBiases();
        double prepareMs[2] = {0, 0}, rasterizeMs[2] = {0, 0};
        for (const Layer& layer : layers) {
            GraphicsData entry = EntryOf(layer);
            Error error;
            // The clock starts after EntryOf, so copying the bitmap is not counted as preparation.
            auto start = Clock::now();
            raster.FormatImage(entry, error, "BuildGraphicsLayers");
            prepareMs[layer.side] += Ms(Clock::now() - start);
            if (error.isSet()) {
                std::printf("image preparation failed: %s\n", error.getDescription().c_str());
                return 1;
            }
            start = Clock::now();
            if (!Rasterize(raster, entry, job)) {
                std::printf("rasterizing failed (print type %d)\n", layer.printType);
                return 1;
            }
            rasterizeMs[layer.side] += Ms(Clock::now() - start);
        }
        // Each run adds one sum per side, the front's over three layers and the back's over one,
        // so both medians rest on kRuns values.
        for (int side = 0; side < 2; ++side) {
            prepare[side].push_back(prepareMs[side]);
            rasterize[side].push_back(rasterizeMs[side]);
        }
    }

    std::printf("raster benchmark: median of %d runs; sending one side's five panels at 100 Mbit/s: %.0f ms\n",
                kRuns, kSendSideMs);
    std::printf("%-42s %10s %10s %10s %8s\n", "side", "prepare", "rasterize", "total", "ratio");
    const char* names[2] = {"front: colour (rotated), black, overlay", "back: mono"};
    for (int side = 0; side < 2; ++side) {
        const double p = Median(prepare[side]);
        const double r = Median(rasterize[side]);
        // The total is the sum of two medians, not the median of the sums. Sending takes 262.144
        // ms, so a total of 13.1 ms gives a ratio of about 0.05.
        std::printf("%-42s %8.1f ms %8.1f ms %8.1f ms %8.3f\n", names[side], p, r, p + r, (p + r) / kSendSideMs);
        std::printf("%-42s %10.3f %10.3f\n", "  ratio to sending the side", p / kSendSideMs, r / kSendSideMs);
    }
    // The goal is printed and not enforced: the exit code is 0 whatever the ratios are.
    std::printf("goal: a side's ratio (preparation and rasterization) at most 0.05\n");
    for (const auto& f : files) ::DeleteFileA((folder + "\\" + f.name).c_str());
    return 0;
}
