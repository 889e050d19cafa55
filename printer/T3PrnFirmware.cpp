// Printer firmware download: an 8-byte header with the image length (an unanswered command
// whose data follows), the image in paced 4096-byte chunks as raw writes, and a trailer of
// the image's XOR and CR; then, once the printer has had its pause, its verdict if it sent one.
#include "printer/T3Prn.h"

#include "core/CaughtError.h"
#include "core/DebugTrace.h"
#include "core/StatusCodes.h"

#include <windows.h>

#include <cstring>
#include <new>
#include <vector>

namespace tyxo {

namespace {

constexpr std::size_t kChunkSize = 4096;
// The printer takes its firmware at its own pace.
constexpr DWORD kChunkPauseMs = 20;

const std::string kDownloadCommand = "DC";

void SetError(Error& error, int line, int32_t code) { error.set("T3Prn", line, "", code, Fatal, ""); }

// The image length as the download command's parameter: four bytes, most significant first.
std::string LengthBytes(uint32_t length) {
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((length >> shift) & 0xFF);
    return bytes;
}

}  // namespace

std::string T3Prn::FirmwareFrameHeader(uint32_t length) {
    return frameUnansweredCmd(kDownloadCommand, LengthBytes(length), CommandEnd::DataFollows);
}

void T3Prn::UpgradeFirmware(const uint8_t* image, int32_t length, CommandStatus& status, Error& error,
                            bool closeComm) {
    DebugTrace("T3Prn::UpgradeFirmware - length:%d", length);
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    if (!image || length <= 0) {
        SetError(error, __LINE__, status::InsufficientData);
        return;
    }
    if (GetDeviceType() == "ENET") reopenDataConnection(error);
    if (error.isClear()) {
        // A late reply of an earlier exchange must not pass for the printer's verdict.
        mDeviceStream->discardPending();
        sendFirmwareData(image, length, status, error);
    }
    networkCheck(closeComm || error.isSet());
}

void T3Prn::ReadFirmwareVerdict(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::ReadFirmwareVerdict - closeComm:%d", closeComm);
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    std::string reply;
    readWaitingReply(reply, status, error);
    networkCheck(closeComm);
}

void T3Prn::sendFirmwareData(const uint8_t* image, int32_t length, CommandStatus& /*status*/, Error& error) {
    DebugTrace("T3Prn::sendFirmwareData - length:%d", length);
    try {
        if (!image || length <= 0) {
            SetError(error, __LINE__, status::InsufficientData);
            return;
        }
        sendUnansweredCmd(kDownloadCommand, LengthBytes(static_cast<uint32_t>(length)), CommandEnd::DataFollows,
                          error);
        if (error.isSet()) return;

        std::vector<uint8_t> chunk;
        try {
            chunk.assign(kChunkSize, 0);
        } catch (const std::bad_alloc&) {
            SetError(error, __LINE__, status::MemoryPoolAllocation);
            return;
        }
        uint8_t checksum = 0;
        std::size_t remaining = static_cast<std::size_t>(length);
        const uint8_t* next = image;
        while (remaining > 0) {
            std::size_t size = remaining < kChunkSize ? remaining : kChunkSize;
            std::memset(chunk.data(), 0, kChunkSize);
            std::memcpy(chunk.data(), next, size);
            writeData(chunk.data(), static_cast<uint32_t>(size), error);
            if (error.isSet()) break;
            ::Sleep(kChunkPauseMs);
            for (std::size_t i = 0; i < size; ++i) checksum ^= chunk[i];
            remaining -= size;
            next += size;
        }
        // The trailer goes out even after a failed chunk; the first failure is the one reported.
        const uint8_t trailer[2] = {checksum, 0x0D};
        Error trailerError;
        writeData(trailer, sizeof trailer, trailerError);
        if (error.isClear() && trailerError.isSet()) error = trailerError;
    } catch (...) {
        CatchInto(error, "T3Prn::sendFirmwareData");
    }
}

}  // namespace tyxo
