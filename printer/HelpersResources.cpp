// Helpers: the table of the raster library and its files carried as resources, and their
// removal from the data folder at unregistration (the write-out, which needs the Raster, is
// in HelpersRaster.cpp).
#include "core/CaughtError.h"
#include "core/DebugTrace.h"
#include "core/FileIO.h"
#include "core/ResourceFiles.h"
#include "printer/Helpers.h"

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
