// Helpers: the write-out of the carried raster library and its files into the data folder,
// and their removal at unregistration.
#include "core/CaughtError.h"
#include "core/DebugTrace.h"
#include "core/FileIO.h"
#include "core/Helpers.h"
#include "core/ResourceFiles.h"
#include "printer/Raster.h"

namespace tyxo {

const std::array<ResourceFileEntry, 9> kResourceFiles = {{
    {"Tyxo3Raster.dll", 106},
    {"Tyxo3ProcessParams.txt", 107},
    {"Tyxo3Luts.txt", 109},
    {"Tyxo3LutsKd.txt", 108},
    {"Tyxo3Luts2.txt", 111},
    {"Tyxo3ProcessParamsN.txt", 114},
    {"Tyxo3LutsN.txt", 113},
    {"Tyxo3ProcessParamsQ.txt", 115},
    {"Tyxo3LutsQ.txt", 112},
}};

void Helpers::LoadTyxo3Resources(bool overwrite) {
    DebugTrace("Helpers::LoadTyxo3Resources - overwrite:%d", overwrite);
    try {
        Raster ownRaster;  // for the registration step, which has no Job's Raster
        Raster& raster = mRaster != nullptr ? *mRaster : ownRaster;
        FileIO fileIO;
        const std::string folder = fileIO.GetFilePath(true);
        for (const ResourceFileEntry& entry : kResourceFiles) {
            const std::string path = folder + "\\" + entry.fileName;
            const uint16_t id = static_cast<uint16_t>(entry.resourceId);
            const bool written = entry.fileName.find(".dll") != std::string::npos
                                     ? raster.ExtractDllResource(id, path, overwrite)
                                     : raster.ExtractFileResource(id, path, overwrite);
            if (!written) DebugTrace("Helpers::LoadTyxo3Resources - %s passed over", entry.fileName.c_str());
        }
    } catch (...) {
        // The write-out never fails its caller: a file not written is simply missing.
        CaughtStatusCode("Helpers::LoadTyxo3Resources");
    }
}

void Helpers::RemoveTyxo3Resources() {
    DebugTrace("Helpers::RemoveTyxo3Resources");
    try {
        FileIO fileIO;
        const std::string folder = fileIO.GetFilePath(true);
        for (const ResourceFileEntry& entry : kResourceFiles)
            if (!fileIO.DeleteFileData(folder, entry.fileName))
                DebugTrace("Helpers::RemoveTyxo3Resources - %s stays", entry.fileName.c_str());
    } catch (...) {
        // The removal never fails its caller: a file not deleted simply stays.
        CaughtStatusCode("Helpers::RemoveTyxo3Resources");
    }
}

}  // namespace tyxo
