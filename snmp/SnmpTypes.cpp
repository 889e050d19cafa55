// Object ids, bindings and the v1 message.
#include "snmp/SnmpTypes.h"

#include <cstdio>

#include "snmp/SnmpStatus.h"

namespace tyxo::snmp {

// Parses and prints object ids, holds typed binding values, and turns whole v1 messages into bytes
// and back. A binding's syntax tag decides which of its value fields counts; the setters write the
// two together, and encoding and printing switch on the tag. Encoding works from the inside out,
// since an element's length is known only once its body is finished, while decoding opens one
// enclosing element after another and requires the fixed ones to be used up exactly. The first bad
// binding fails the whole message in either direction.
Oid::Oid(const std::string& text) {
    if (text.empty()) return;
    uint64_t value = 0;
    bool digit = false;
    // The index runs one past the last character so that the end of the text closes an arc just as
    // a dot does: "1.3" stores 1 at the dot and 3 at the end.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            // An arc without digits is refused, which covers a leading, trailing or doubled dot.
            if (!digit) return;
            mArcs.push_back(static_cast<uint32_t>(value));
            if (mArcs.size() > kMaxOidArcs) return;
            value = 0;
            digit = false;
        } else if (text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<uint64_t>(text[i] - '0');
            // Checked after each digit, so the 64-bit value cannot overflow before an arc wider
            // than 32 bits is noticed.
            if (value > 0xFFFFFFFFu) return;
            digit = true;
        } else {
            return;
        }
    }
    std::string encoded;
    // A trial encoding applies the writer's own rules on arcs; the encoded bytes are then
    // discarded.
    mValid = BerWriter::objectId(mArcs, encoded);
}

std::string Oid::text() const {
    std::string out;
    for (size_t i = 0; i < mArcs.size(); ++i) {
        if (i) out += '.';
        out += std::to_string(mArcs[i]);
    }
    return out;
}

// The fields of an earlier type keep their old values, so read syntax() before choosing an
// accessor.
void Vb::setInteger(int32_t value) {
    mSyntax = TagInteger;
    mInteger = value;
}

// The syntax is stored unchecked and must be one of the three unsigned tags; with another one,
// encode and printableValue would not use this number.
void Vb::setUnsigned(uint8_t syntax, uint32_t value) {
    mSyntax = syntax;
    mUnsigned = value;
}

void Vb::setOctets(const std::string& bytes) {
    mSyntax = TagOctetString;
    mOctets = bytes;
}

void Vb::setIpAddress(const std::string& fourBytes) {
    mSyntax = TagIpAddress;
    // Cutting and then padding with zero bytes leaves exactly four, which printableValue relies on
    // when it indexes 0 to 3.
    mOctets = fourBytes.substr(0, 4);
    mOctets.resize(4, '\0');
}

void Vb::setObjectId(const Oid& value) {
    mSyntax = TagObjectId;
    mObjectId = value.arcs();
}

std::string Vb::printableValue() const {
    switch (mSyntax) {
        case TagInteger: return std::to_string(mInteger);
        case TagCounter:
        case TagGauge:
        case TagTimeTicks: return std::to_string(mUnsigned);
        case TagOctetString: return mOctets;
        case TagObjectId: return Oid(mObjectId).text();
        case TagIpAddress: {
            // Four numbers of up to three digits, three dots and the closing zero need 12 + 3 + 1
            // = 16 characters.
            char text[16];
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<uint8_t>(mOctets[0]),
                          static_cast<uint8_t>(mOctets[1]), static_cast<uint8_t>(mOctets[2]),
                          static_cast<uint8_t>(mOctets[3]));
            return text;
        }
        default: return std::string();
    }
}

// The body is built apart and appended only when complete, so a failure leaves out as it was.
bool Vb::encode(std::string& out) const {
    std::string body;
    if (!BerWriter::objectId(mOid.arcs(), body)) return false;
    switch (mSyntax) {
        case TagInteger: body += BerWriter::integer(mInteger); break;
        case TagCounter:
        case TagGauge:
        case TagTimeTicks: body += BerWriter::unsignedValue(mSyntax, mUnsigned); break;
        case TagOctetString:
        case TagIpAddress: body += BerWriter::octets(mSyntax, mOctets); break;
        case TagObjectId: {
            std::string value;
            if (!BerWriter::objectId(mObjectId, value)) return false;
            body += value;
            break;
        }
        default: body += BerWriter::null(); break;
    }
    BerWriter::element(out, TagSequence, body);
    return true;
}

// The reader is taken by value, so the caller's position does not move. After a failure the
// binding may already hold the new object id and should be discarded.
bool Vb::decode(BerReader contents) {
    BerReader name(nullptr, 0);
    std::vector<uint32_t> arcs;
    if (!contents.expect(TagObjectId, name) || !BerReader::decodeObjectId(name, arcs)) return false;
    mOid = Oid(std::move(arcs));
    uint8_t tag = 0;
    BerReader value(nullptr, 0);
    // A binding is exactly a name and a value; a third element is refused.
    if (!contents.element(tag, value) || !contents.atEnd()) return false;
    switch (tag) {
        case TagInteger: {
            int32_t number = 0;
            if (!BerReader::decodeInteger(value, number)) return false;
            setInteger(number);
            return true;
        }
        case TagCounter:
        case TagGauge:
        case TagTimeTicks: {
            uint32_t number = 0;
            if (!BerReader::decodeUnsigned(value, number)) return false;
            setUnsigned(tag, number);
            return true;
        }
        case TagOctetString: setOctets(value.bytes()); return true;
        case TagIpAddress:
            // The length is checked here because setIpAddress would pad or cut a wrong one without
            // notice.
            if (value.size() != 4) return false;
            setIpAddress(value.bytes());
            return true;
        case TagNull:
            if (value.size() != 0) return false;
            setNull();
            return true;
        case TagObjectId: {
            std::vector<uint32_t> target;
            if (!BerReader::decodeObjectId(value, target)) return false;
            setObjectId(Oid(std::move(target)));
            return true;
        }
        default: return false;
    }
}

int EncodeMessage(const Message& message, std::string& out) {
    out.clear();
    if (message.version != kWireVersion1) return StatusUnsupportedVersion;
    const Pdu& pdu = message.pdu;
    // The four PDU tags are consecutive, 0xA0 to 0xA3, so a range check is enough; 0xA4 is
    // refused.
    if (pdu.type < TagGetRequest || pdu.type > TagSetRequest) return StatusInvalidPdu;
    std::string list;
    for (const Vb& binding : pdu.bindings) {
        // The bindings go into one string, which is then wrapped as a single SEQUENCE after the
        // three integers.
        if (!binding.encode(list)) return StatusInvalidOid;
    }
    std::string pduBody = BerWriter::integer(pdu.requestId) + BerWriter::integer(pdu.errorStatus) +
                          BerWriter::integer(pdu.errorIndex);
    BerWriter::element(pduBody, TagSequence, list);
    std::string body = BerWriter::integer(message.version) + BerWriter::octets(TagOctetString, message.community);
    BerWriter::element(body, pdu.type, pduBody);
    BerWriter::element(out, TagSequence, body);
    return StatusSuccess;
}

int DecodeMessage(const uint8_t* data, size_t size, Message& message) {
    // The result is reset first and filled only at the end, so a refused datagram leaves a default
    // message and not a partial one.
    message = Message{};
    if (data == nullptr) return StatusDecodeFailed;
    BerReader datagram(data, size);
    BerReader body(nullptr, 0);
    if (!datagram.expect(TagSequence, body) || !datagram.atEnd()) return StatusDecodeFailed;
    int32_t version = 0;
    if (!body.readInteger(version)) return StatusDecodeFailed;
    // The version is tested before the rest is read, because a later version lays out its message
    // differently and would otherwise be reported as a decoding failure.
    if (version != kWireVersion1) return StatusUnsupportedVersion;
    BerReader community(nullptr, 0);
    if (!body.expect(TagOctetString, community)) return StatusDecodeFailed;
    uint8_t type = 0;
    BerReader pduBody(nullptr, 0);
    if (!body.element(type, pduBody) || !body.atEnd()) return StatusDecodeFailed;
    if (type < TagGetRequest || type > TagSetRequest) return StatusInvalidPdu;
    Pdu pdu;
    pdu.type = type;
    BerReader list(nullptr, 0);
    if (!pduBody.readInteger(pdu.requestId) || !pduBody.readInteger(pdu.errorStatus) ||
        !pduBody.readInteger(pdu.errorIndex) || !pduBody.expect(TagSequence, list) || !pduBody.atEnd()) {
        return StatusDecodeFailed;
    }
    // An empty list is accepted and gives a PDU without bindings.
    while (!list.atEnd()) {
        BerReader entry(nullptr, 0);
        Vb binding;
        if (!list.expect(TagSequence, entry) || !binding.decode(entry)) return StatusDecodeFailed;
        pdu.bindings.push_back(std::move(binding));
    }
    message.version = version;
    message.community = community.bytes();
    message.pdu = std::move(pdu);
    return StatusSuccess;
}

}  // namespace tyxo::snmp
