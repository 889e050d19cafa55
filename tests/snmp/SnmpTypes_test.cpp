// The v1 message: our GetRequest against bytes written from the message format, a
// GetResponse captured from Debian's snmpd, and a bounded randomized run of the decoder.
#include "snmp/SnmpTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "snmp/SnmpStatus.h"

namespace tyxo::snmp {
namespace {

// Encoder and decoder are run against each other and against fixed wire bytes. The hex constants
// become raw strings once, and Decode hands those bytes to DecodeMessage, while DeviceIdRequest
// builds the message that most tests start from and reshape into a response. The fixed bytes pin
// the format itself, the round trips cover value types and long lengths, and the last test feeds
// the decoder damaged input. The tests share no state that changes, so they can run in any order.
const char kDeviceIdOid[] = "1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1";

// Each pair of hex digits becomes one byte, so "a020" gives 0xA0 0x20. An odd last digit is
// dropped by the loop condition, and a pair that does not start with a hex digit makes std::stoi
// throw. The result may hold zero bytes, so it must be used with its size and not as a C string.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// GetRequest, community "wintal", request id 1, one binding: the 1284 device id, NULL.
const std::string kGetRequest = FromHex(
    "302d"                                  // SEQUENCE, 45 bytes
    "020100"                                // version 0 (SNMP v1)
    "040677696e74616c"                      // "wintal"
    "a020"                                  // GetRequest, 32 bytes
    "020101" "020100" "020100"              // request id 1, error status 0, error index 0
    "3015" "3013"                           // binding list, binding
    "060f2b06010401950b0102010201010301"    // 1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1
    "0500");                                // NULL

// snmpd 5.9.3's answer to kGetRequest with an override of the device id.
const std::string kSnmpdResponse = FromHex(
    "305c020100040677696e74616ca24f02010102010002010030443042060f2b06010401950b0102010201010301042f4d46"
    "473a4f7276616e652043617264205072696e7465723b4d444c3a5479786f332d33323b434d443a4b4f5256333b");

// The length is passed separately because messages contain zero bytes. The outcome is
// DecodeMessage's own status, and the message argument is filled in place.
int Decode(const std::string& bytes, Message& message) {
    return DecodeMessage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), message);
}

// This mirrors kGetRequest field by field; a change to one needs the same change in the other. A
// binding made from an Oid alone carries NULL, which is what a request sends.
Message DeviceIdRequest() {
    Message message;
    message.community = "wintal";
    message.pdu.type = TagGetRequest;
    message.pdu.requestId = 1;
    message.pdu.bindings.emplace_back(Oid(kDeviceIdOid));
    return message;
}

// Comparing whole strings also pins what a decoder would tolerate, such as the shortest length
// form and the field order. Two arcs show the OID packing: 1.3 becomes 1 * 40 + 3 = 0x2B, and 2699
// = 21 * 128 + 11 becomes 0x95 0x0B.
TEST(SnmpTypesTest, GetRequestForTheDeviceIdIsEncodedAsTheMessageFormatGivesIt) {
    std::string bytes;
    ASSERT_EQ(EncodeMessage(DeviceIdRequest(), bytes), StatusSuccess);
    EXPECT_EQ(bytes, kGetRequest);
}

TEST(SnmpTypesTest, SnmpdGetResponseDecodes) {
    Message message;
    // The streamed text is evaluated only when the assertion fails, so the second Decode does not
    // run on the normal path.
    ASSERT_EQ(Decode(kSnmpdResponse, message), StatusSuccess) << StatusText(Decode(kSnmpdResponse, message));
    EXPECT_EQ(message.version, kWireVersion1);
    EXPECT_EQ(message.community, "wintal");
    EXPECT_EQ(message.pdu.type, TagGetResponse);
    EXPECT_EQ(message.pdu.requestId, 1);
    EXPECT_EQ(message.pdu.errorStatus, 0);
    ASSERT_EQ(message.pdu.bindings.size(), 1u);
    EXPECT_EQ(message.pdu.bindings[0].oid().text(), kDeviceIdOid);
    EXPECT_EQ(message.pdu.bindings[0].printableValue(), "MFG:Orvane Card Printer;MDL:Tyxo3-32;CMD:KORV3;");
}

TEST(SnmpTypesTest, AnswerValuesOfEveryV1TypeRoundTrip) {
    Message message = DeviceIdRequest();
    message.pdu.type = TagGetResponse;
    // DeviceIdRequest brings one binding of its own. It has to go, since the checks below pair
    // binding i with case i.
    message.pdu.bindings.clear();
    struct Case {
        void (*set)(Vb&);
        // nullptr stands for the text of 200 'x' characters, which the comparison loop builds
        // itself.
        const char* printable;
    };
    // The edges are chosen per type: a negative integer, a string too long for a one-byte length,
    // an empty NULL, and the largest 32-bit counter, which must print as 4294967295 and not as -1.
    // The IP address is given with length 4 because its second byte is zero and would end a C
    // string.
    const Case cases[] = {
        {[](Vb& vb) { vb.setInteger(-42); }, "-42"},
        {[](Vb& vb) { vb.setOctets(std::string(200, 'x')); }, nullptr},
        {[](Vb& vb) { vb.setNull(); }, ""},
        {[](Vb& vb) { vb.setObjectId(Oid("1.3.6.1.4.1.2699")); }, "1.3.6.1.4.1.2699"},
        {[](Vb& vb) { vb.setIpAddress(std::string("\xC0\x00\x02\x0A", 4)); }, "192.0.2.10"},
        {[](Vb& vb) { vb.setUnsigned(TagCounter, 0xFFFFFFFF); }, "4294967295"},
        {[](Vb& vb) { vb.setUnsigned(TagGauge, 9100); }, "9100"},
        {[](Vb& vb) { vb.setUnsigned(TagTimeTicks, 123456); }, "123456"},
    };
    for (const Case& c : cases) {
        // The braces matter: with round brackets this line would declare a function that takes an
        // Oid.
        Vb vb{Oid(kDeviceIdOid)};
        c.set(vb);
        message.pdu.bindings.push_back(vb);
    }
    std::string bytes;
    ASSERT_EQ(EncodeMessage(message, bytes), StatusSuccess);
    Message back;
    ASSERT_EQ(Decode(bytes, back), StatusSuccess);
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ(back.pdu.bindings.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(back.pdu.bindings[i].syntax(), message.pdu.bindings[i].syntax());
        const std::string expected = cases[i].printable ? cases[i].printable : std::string(200, 'x');
        EXPECT_EQ(back.pdu.bindings[i].printableValue(), expected);
    }
}

// Lengths above 127 take the byte 0x81 and then the length. Here the octet string holds 200 bytes,
// the binding 17 + 203 = 220, the list 223, the PDU 9 + 226 = 235 and the message 3 + 8 + 238 =
// 249, so one length byte is enough at each level.
TEST(SnmpTypesTest, LongDeviceIdTakesLongFormLengthsAtEveryLevel) {
    Message message = DeviceIdRequest();
    message.pdu.type = TagGetResponse;
    const std::string id = "MFG:Orvane Card Printer;MDL:Tyxo3-32;CMD:KORV3;" + std::string(153, 'z');
    ASSERT_EQ(id.size(), 200u);
    message.pdu.bindings[0].setOctets(id);
    std::string bytes;
    ASSERT_EQ(EncodeMessage(message, bytes), StatusSuccess);
    // Message, PDU, binding list and binding are all longer than 127 bytes.
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0x81);
    // 0x04 is the octet string tag and 0xC8 is 200. Searching for header and text together proves
    // that the header stands directly before the value.
    EXPECT_NE(bytes.find(std::string("\x04\x81\xC8", 3) + id), std::string::npos);
    Message back;
    ASSERT_EQ(Decode(bytes, back), StatusSuccess);
    EXPECT_EQ(back.pdu.bindings[0].printableValue(), id);
}

TEST(SnmpTypesTest, MessagesOutsideV1AreRefused) {
    struct Case {
        const char* what;
        std::string bytes;
        int status;
    };
    // Offset 4 is the value of the version integer, after 30 5c 02 01; offset 13 is the PDU tag,
    // after the eight bytes of the community. Changing one byte leaves all the lengths right, so
    // the refusal can only come from that field.
    std::string version2c = kSnmpdResponse;
    version2c[4] = 0x01;
    std::string trap = kSnmpdResponse;
    trap[13] = static_cast<char>(0xA4);
    const Case cases[] = {
        {"version 2c", version2c, StatusUnsupportedVersion},
        {"trap PDU", trap, StatusInvalidPdu},
        {"bytes after the message", kSnmpdResponse + std::string("\x00", 1), StatusDecodeFailed},
        {"empty", std::string(), StatusDecodeFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Message message;
        EXPECT_EQ(Decode(c.bytes, message), c.status) << StatusText(Decode(c.bytes, message));
    }
    // The encoder has to refuse a foreign version too, so the check is made in both directions.
    Message v3 = DeviceIdRequest();
    v3.version = 3;
    std::string bytes;
    EXPECT_EQ(EncodeMessage(v3, bytes), StatusUnsupportedVersion);
}

// Every datagram is outside input: truncated, extended and mutated real messages and
// random bytes each end in a message or a refusal, and a message that decodes encodes
// back to a message that decodes the same.
TEST(SnmpTypesTest, DecoderEndsEveryDamagedDatagramInAMessageOrARefusal) {
    // The fixed seed makes each run draw the same bytes, so a failure can be repeated. Adding or
    // moving a draw changes all the input after it.
    std::mt19937 random(20240615u);
    std::string longAnswer;
    {
        Message message = DeviceIdRequest();
        message.pdu.type = TagGetResponse;
        message.pdu.bindings[0].setOctets(std::string(200, 'q'));
        message.pdu.bindings.emplace_back(Oid("1.3.6.1.4.1.2699.1.2.1.1.2.0"));
        message.pdu.bindings.back().setInteger(2);
        ASSERT_EQ(EncodeMessage(message, longAnswer), StatusSuccess);
    }
    // The seeds differ in their length forms. The first two use one-byte lengths throughout, while
    // longAnswer holds 269 bytes after its header and so starts with 30 82 01 0D, a length of two
    // bytes.
    const std::string seeds[] = {kGetRequest, kSnmpdResponse, longAnswer};
    auto byte = [&random] { return static_cast<char>(random() & 0xFF); };
    size_t decoded = 0;
    size_t refused = 0;
    // An ASSERT in here leaves only the lambda, not the test, so the run goes on with the next
    // input after a failure. Refusals must be negative statuses.
    auto check = [&](const std::string& bytes) {
        Message message;
        const int status = Decode(bytes, message);
        if (status != StatusSuccess) {
            EXPECT_LT(status, 0);
            ++refused;
            return;
        }
        ++decoded;
        std::string again;
        ASSERT_EQ(EncodeMessage(message, again), StatusSuccess);
        Message second;
        ASSERT_EQ(Decode(again, second), StatusSuccess);
        EXPECT_EQ(second.pdu.bindings.size(), message.pdu.bindings.size());
        EXPECT_EQ(second.pdu.requestId, message.pdu.requestId);
    };
    for (const std::string& seed : seeds) {
        // Each strict prefix is tried, from the empty string to one byte short of the whole.
        for (size_t cut = 0; cut < seed.size(); ++cut) check(seed.substr(0, cut));
        for (int i = 0; i < 200; ++i) {
            std::string extended = seed;
            const size_t extra = 1 + random() % 16;
            for (size_t k = 0; k < extra; ++k) extended += byte();
            check(extended);
        }
        for (int i = 0; i < 3000; ++i) {
            std::string mutated = seed;
            const int flips = 1 + static_cast<int>(random() % 4);
            // The same position may be drawn twice, or a byte replaced by itself, so a mutated
            // message can still be valid; check accepts both outcomes.
            for (int k = 0; k < flips; ++k) mutated[random() % mutated.size()] = byte();
            check(mutated);
        }
    }
    for (int i = 0; i < 3000; ++i) {
        // Lengths run from 0 to 299, which is why the first byte is only set when there is one.
        std::string noise(random() % 300, '\0');
        for (char& c : noise) c = byte();
        // Half of them start like a message, so that the decoder goes past the first byte.
        if (i % 2 == 0 && !noise.empty()) noise[0] = 0x30;
        check(noise);
    }
    // Both counts must be above zero, or one of the two branches of check was never exercised.
    EXPECT_GT(refused, 0u);
    EXPECT_GT(decoded, 0u);
}

}  // namespace
}  // namespace tyxo::snmp
