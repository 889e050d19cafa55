// Helpers: the write-out of the carried raster library and its files into the data folder,
// through the Job's Raster or one of its own; the table of files is HelpersResources.cpp.
#include "core/CaughtError.h"
#include "core/DebugTrace.h"
#include "core/FileIO.h"
#include "core/ResourceFiles.h"
#include "printer/Helpers.h"
#include "printer/Raster.h"

namespace tyxo {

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

}  // namespace tyxo
