// The files the library carries as resources and writes into the data folder: the raster
// library (type "BINARY") and its parameter and LUT files (type "TEXTFILE").
#pragma once

#include <array>
#include <string>

namespace tyxo {

struct ResourceFileEntry {
    std::string fileName;
    int resourceId;
};

// In write-out order; built with the library's other static objects.
extern const std::array<ResourceFileEntry, 9> kResourceFiles;

}  // namespace tyxo
