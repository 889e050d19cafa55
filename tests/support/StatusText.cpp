// Status codes with their texts from the library's message table, for test messages.
#include "tests/support/StatusText.h"

#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include "core/ErrorReporting.h"
#include "core/StringConversion.h"

namespace tyxo::test {

// Turns status codes and the calling thread's COM error object into text for test messages. Says
// looks a code up in the message table and trims the result, and ExpectCode uses it for both sides
// of its comparison. ErrorInfoText works independently of the table.
std::string Says(int32_t code) {
    // Test programs carry the library's resources, message table included.
    std::string text = NarrowString(ErrorReporting::getErrorMessageString(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The table's filler text would say nothing, so an unknown code is shown as its bare number.
    if (text == "No assigned message string.") return std::to_string(code);
    // Cuts through the first ": " only: "Printer: Door open." becomes "Door open.".
    const std::size_t area = text.find(": ");
    if (area != std::string::npos) text.erase(0, area + 2);
    return std::to_string(code) + " \"" + text + "\"";
}

std::string ErrorInfoText() {
    Microsoft::WRL::ComPtr<IErrorInfo> info;
    // GetErrorInfo also clears the thread's error object, so a second call in a row finds none.
    if (::GetErrorInfo(0, &info) != S_OK || !info) return "<no error information>";
    BSTR description = nullptr;
    info->GetDescription(&description);
    std::string text = description ? NarrowString(std::wstring(description, ::SysStringLen(description))) : std::string();
    ::SysFreeString(description);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

void ExpectCode(const Error& error, int32_t code) {
    EXPECT_EQ(error.getId(), code) << "expected " << Says(code) << ", got " << Says(error.getId());
}

}  // namespace tyxo::test
