// The one exception type of the SDK: a status code, its kind, where it was raised
// and an optional text. Layers below the COM boundary throw it or fill it in.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace tyxo {

enum ErrorType : int32_t { Retry = 0, User = 1, Fatal = 2 };

class Error : public std::exception {
public:
    Error();
    Error(const char* file, int32_t line, const char* component, int32_t id, ErrorType type,
          const char* description);
    Error(const char* component, int32_t id, ErrorType type, const char* description);
    Error(const Error& other);
    Error& operator=(const Error& other);
    ~Error() override;

    const char* what() const noexcept override;
    virtual void reset();
    virtual int32_t getId() const;
    virtual bool isSet() const;
    virtual bool isClear() const;
    virtual bool operator==(const Error& other) const;
    virtual bool operator!=(const Error& other) const;

    void set(const char* file, int32_t line, const char* component, int32_t id, ErrorType type,
             const char* description);
    ErrorType getType() const { return type; }
    std::string getDescription() const { return description; }
    void setErrorCode(int32_t code) { id = code; }
    static const char* getTypeName(int32_t type);

    std::string sourceFile;
    int32_t sourceLine = 0;
    std::string originFile;
    int32_t originLine = 0;
    std::string component;
    int32_t id = 0;
    ErrorType type = Fatal;
    std::string description;
};

// Derived values of a status code; only the low 16 bits of a code count.
constexpr uint32_t MessageIdOf(int32_t code) { return 0xC0000000u + (static_cast<uint32_t>(code) & 0xFFFFu); }
constexpr uint32_t HResultOf(int32_t code) { return 0x80040000u + (static_cast<uint32_t>(code) & 0xFFFFu); }

}  // namespace tyxo
