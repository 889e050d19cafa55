// The values of an SNMP v1 exchange: object ids, octet strings, variable bindings and
// PDUs, and the v1 message (version, community, PDU) with its encoder and checked decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "snmp/Ber.h"

namespace tyxo::snmp {

// The version field of the message: SNMP v1 is sent as 0.
inline constexpr int32_t kWireVersion1 = 0;
// The versions callers name.
inline constexpr int kVersion1 = 1;
inline constexpr int kVersion3 = 3;

class Oid {
public:
    Oid() = default;
    // From dotted decimal text ("1.3.6.1.2.1.1.1.0"); invalid when the text is not one.
    explicit Oid(const std::string& text);
    explicit Oid(std::vector<uint32_t> arcs) : mArcs(std::move(arcs)), mValid(mArcs.size() >= 2) {}

    bool valid() const { return mValid; }
    const std::vector<uint32_t>& arcs() const { return mArcs; }
    std::string text() const;
    bool operator==(const Oid& other) const { return mValid == other.mValid && mArcs == other.mArcs; }

private:
    std::vector<uint32_t> mArcs;
    bool mValid = false;
};

class OctetStr {
public:
    OctetStr() = default;
    explicit OctetStr(std::string bytes) : mBytes(std::move(bytes)) {}
    const std::string& bytes() const { return mBytes; }
    size_t size() const { return mBytes.size(); }

private:
    std::string mBytes;
};

// One variable binding: an object id and a value of one of the v1 types.
class Vb {
public:
    Vb() = default;
    explicit Vb(Oid oid) : mOid(std::move(oid)) {}

    const Oid& oid() const { return mOid; }
    void setOid(Oid oid) { mOid = std::move(oid); }

    uint8_t syntax() const { return mSyntax; }
    void setNull() { mSyntax = TagNull; }
    void setInteger(int32_t value);
    void setUnsigned(uint8_t syntax, uint32_t value);  // Counter, Gauge or TimeTicks
    void setOctets(const std::string& bytes);
    void setIpAddress(const std::string& fourBytes);
    void setObjectId(const Oid& value);

    int32_t integer() const { return mInteger; }
    uint32_t unsignedValue() const { return mUnsigned; }
    const std::string& octets() const { return mOctets; }
    // The value as text: decimal numbers, dotted IP addresses and object ids, an octet
    // string's bytes as they are, the empty text for NULL.
    std::string printableValue() const;

    // Appends the encoded binding; false when the object id cannot be encoded.
    bool encode(std::string& out) const;
    // Decodes one binding from the contents of its SEQUENCE.
    bool decode(BerReader contents);

private:
    Oid mOid;
    uint8_t mSyntax = TagNull;
    int32_t mInteger = 0;
    uint32_t mUnsigned = 0;
    std::string mOctets;
    std::vector<uint32_t> mObjectId;
};

class Pdu {
public:
    uint8_t type = TagGetRequest;
    int32_t requestId = 0;
    int32_t errorStatus = 0;
    int32_t errorIndex = 0;
    std::vector<Vb> bindings;
};

// A whole message. Only SNMP v1 is encoded and decoded; the community travels in clear,
// as the protocol has it.
struct Message {
    int32_t version = kWireVersion1;
    std::string community;
    Pdu pdu;
};

// Status codes of snmp/SnmpStatus.h.
int EncodeMessage(const Message& message, std::string& out);
// Decodes one datagram. Refused: any length that does not fit what encloses it, the
// indefinite length form, integers wider than 32 bits, object ids of more than 128 arcs or
// with an arc above 32 bits, a version other than v1, a PDU type other than the four
// request and response types, and bytes after the message.
int DecodeMessage(const uint8_t* data, size_t size, Message& message);

}  // namespace tyxo::snmp
