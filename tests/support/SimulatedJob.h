// A Job made through COM from the test's own class objects and opened on a network printer
// that an in-process simulator plays on a loopback address of the suite's own (the
// printer's real ports), with the small helpers the Job tests share: layers as byte arrays,
// the error text of the last failure, and the wait for a job's final word.
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TyxoPrinter.h"
#include "com/CJob.h"
#include "simulator/engine/PrinterSimulator.h"
#include "tests/support/DataFolder.h"
#include "tests/support/InProcessServer.h"

namespace tyxo::test {

// HRESULT of a library status code.
constexpr HRESULT HrOf(int32_t code) { return static_cast<HRESULT>(HResultOf(code)); }

// The description of the calling thread's error information, empty when none.
std::string LastErrorText();

// A VARIANT that clears itself.
struct OwnedVariant {
    VARIANT value;
    OwnedVariant() { ::VariantInit(&value); }
    OwnedVariant(const OwnedVariant&) = delete;
    OwnedVariant& operator=(const OwnedVariant&) = delete;
    ~OwnedVariant() { ::VariantClear(&value); }
};

// bytes as a one-dimensional array of unsigned bytes, the form of a layer's image.
void ToByteArray(const std::vector<unsigned char>& bytes, OwnedVariant& array);

// A card-sized 24-bit picture of one colour and a card-sized 1-bit black bar on white.
std::vector<unsigned char> ColourCard(uint8_t r, uint8_t g, uint8_t b);
std::vector<unsigned char> MonoCard();

struct JobStatusRead {
    HRESULT result = E_FAIL;
    std::string word;
    long errorCode = 0;
    long completed = 0;
    long requested = 0;
    std::string magnetic;
    std::string contact;
    std::string contactless;
    short alarmCode = -1;  // as left when the call does not write it
};

class SimulatedJobTest : public DataFolderTest {
protected:
    explicit SimulatedJobTest(const char* address, uint32_t index) : mAddress(address), mIndex(index) {}
    void SetUp() override;
    void TearDown() override;

    // A new Job opened on the simulator by its address; false with a failure noted.
    bool openJob();
    com::CJob& object();
    sim::SimulatedPrinter& printer() { return mSimulator->printer(); }

    HRESULT build(SideEnum side, PrintTypeEnum type, const std::vector<unsigned char>& image);
    JobStatusRead status(long actionID);
    // Polls every 20 ms (at most timeoutMs) until the job's word is a final one.
    JobStatusRead waitForFinal(long actionID, uint32_t timeoutMs = 30000);
    // Polls until the word is this one.
    bool waitForWord(long actionID, const std::string& word, uint32_t timeoutMs = 30000);
    long layerCount();

    const std::string mAddress;
    const uint32_t mIndex;
    std::unique_ptr<InProcessServer> mServer;
    std::unique_ptr<sim::PrinterSimulator> mSimulator;
    Microsoft::WRL::ComPtr<IJob> mJob;
};

}  // namespace tyxo::test
