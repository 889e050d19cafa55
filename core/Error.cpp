// The SDK's exception type.
#include "core/Error.h"

#include "core/DebugTrace.h"

namespace tyxo {

namespace {
// Turns null into an empty text, since assigning a null pointer to a std::string is undefined.
const char* OrEmpty(const char* text) { return text ? text : ""; }
}  // namespace

Error::Error() = default;

Error::Error(const char* file, int32_t line, const char* component, int32_t id, ErrorType type,
             const char* description) {
    set(file, line, component, id, type, description);
}

Error::Error(const char* component, int32_t id, ErrorType type, const char* description) {
    DebugTrace("Error::Error - inComponent:%s, inID:%d, inDecsription:%s", OrEmpty(component), id,
               OrEmpty(description));
    set("", 0, component, id, type, description);
}

// The members start from their in-class defaults, so the assignment works on a valid object.
Error::Error(const Error& other) : std::exception(other) { *this = other; }

Error& Error::operator=(const Error& other) {
    // Needed because reset() empties this object before the copy: assigning an error to itself
    // would otherwise lose its texts and code.
    if (this == &other) return *this;
    reset();
    sourceFile = other.sourceFile;
    sourceLine = other.sourceLine;
    originFile = other.originFile;
    originLine = other.originLine;
    component = other.component;
    id = other.id;
    type = other.type;
    description = other.description;
    return *this;
}

Error::~Error() { Error::reset(); }

const char* Error::what() const noexcept { return "Error"; }

// Back to the state of a default-constructed error. Clearing the origin matters as well, because
// set() only fills an origin that is still empty.
void Error::reset() {
    sourceFile.clear();
    originFile.clear();
    component.clear();
    description.clear();
    sourceLine = 0;
    originLine = 0;
    id = 0;
    type = Fatal;
}

int32_t Error::getId() const { return id; }
bool Error::isSet() const { return id != 0; }
bool Error::isClear() const { return id == 0; }

// Compares what went wrong, not where: source, origin and description are left out.
bool Error::operator==(const Error& other) const {
    return component == other.component && type == other.type && id == other.id;
}

bool Error::operator!=(const Error& other) const { return !(other == *this); }

void Error::set(const char* file, int32_t line, const char* component_, int32_t id_, ErrorType type_,
                const char* description_) {
    sourceFile = OrEmpty(file);
    // The origin keeps the first place recorded, while the source follows the latest call. After
    // set("a.cpp", 10, ...) and set("b.cpp", 20, ...) the origin is a.cpp:10 and the source
    // b.cpp:20. An error built without a file passes "" and 0, which leaves the origin open for a
    // later set().
    if (originFile.empty()) originFile = sourceFile;
    sourceLine = line;
    if (originLine == 0) originLine = line;
    component = OrEmpty(component_);
    type = type_;
    id = id_;
    description = OrEmpty(description_);
}

// Takes a plain integer, so a value outside the enumeration gives "Unknown".
const char* Error::getTypeName(int32_t type) {
    switch (type) {
        case Retry: return "Retry";
        case User: return "User";
        case Fatal: return "Fatal";
        default: return "Unknown";
    }
}

}  // namespace tyxo
