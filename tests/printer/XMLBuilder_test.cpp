// The configuration document for the printer states that decide its shape: a USB
// printer, a network printer with DHCP, a single-sided printer without encoders, and one
// with only a contactless encoder.
#include "printer/XMLBuilder.h"

#include "core/ConfigurationVariables.h"

#include <gtest/gtest.h>

#include <string>

namespace tyxo {
namespace {

// A dual-sided USB printer with a contact encoder, every value read.
ConfigurationVariables UsbPrinter() {
    // The values differ from each other and the offsets alternate in sign, so a swapped pair shows
    // in the document. DHCP is deliberately absent here, which is what gives "unknown" in the
    // first test.
    ConfigurationVariables config;
    config.devInfo.transportType = "USB";
    config.devInfo.dualSided = 1;
    config.devInfo.headResistance = 1450;
    config.networkInfo.ipAddress = "10.0.0.7";
    config.networkInfo.subnetMask = "255.255.255.0";
    config.networkInfo.gateway = "10.0.0.1";
    // Set although a USB document must not show it: the element's absence then follows from the
    // transport and not from a missing value.
    config.networkInfo.macAddress = "00:07:4d:aa:bb:cc";
    // The first five values appear in the document as x front, x back, y front, y back and end of
    // print. The sixth, 10, has no element there.
    config.cardOffsetInfo = {5, -6, 7, -8, 9, 10};
    config.smartCardInfo.internalEncoder = 1;
    config.smartCardInfo.offset = 120;
    config.lcdInfo = {40, 60};
    config.cleaningInfo.cardPathThreshold = 5000;
    return config;
}

// The builder gets a pointer to the caller's record, so the record must live until the document is
// built. The builder itself ends with this call, and nothing carries over to the next document.
std::string Build(ConfigurationVariables& config) {
    XMLBuilder builder;
    builder.setConfigVars(&config);
    return builder.BuildConfiguration();
}

TEST(XMLBuilder, UsbPrinterHasNoPhysicalAddressAndUnknownDhcp) {
    ConfigurationVariables config = UsbPrinter();
    // The whole text is compared, so the order of elements, the indentation by tabs and the final
    // line end are fixed along with the values. Any change in layout must be made here too.
    EXPECT_EQ(Build(config),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<configuration>\n"
              "\t<ethernet>\n"
              "\t\t<dhcp>unknown</dhcp>\n"
              "\t\t<ip_address>10.0.0.7</ip_address>\n"
              "\t\t<subnet_mask>255.255.255.0</subnet_mask>\n"
              "\t\t<gateway>10.0.0.1</gateway>\n"
              "\t</ethernet>\n"
              "\t<imaging_parameters>\n"
              "\t\t<printhead_resistance>1450</printhead_resistance>\n"
              "\t</imaging_parameters>\n"
              "\t<mech_adjustments>\n"
              "\t\t<card_x_offset_front>5</card_x_offset_front>\n"
              "\t\t<card_x_offset_back>-6</card_x_offset_back>\n"
              "\t\t<card_y_offset_front>7</card_y_offset_front>\n"
              "\t\t<card_y_offset_back>-8</card_y_offset_back>\n"
              "\t\t<card_end_of_print>9</card_end_of_print>\n"
              "\t\t<card_smart_card_x_offset>120</card_smart_card_x_offset>\n"
              "\t</mech_adjustments>\n"
              "\t<lcd>\n"
              "\t\t<contrast>40</contrast>\n"
              "\t\t<brightness>60</brightness>\n"
              "\t</lcd>\n"
              "\t<cleaning_thresholds>\n"
              "\t\t<x_direction_card_path>5000</x_direction_card_path>\n"
              "\t</cleaning_thresholds>\n"
              "\t<encoder>internal</encoder>\n"
              "</configuration>\n");
}

TEST(XMLBuilder, NetworkPrinterWithDhcpHasItsPhysicalAddress) {
    ConfigurationVariables config = UsbPrinter();
    config.devInfo.transportType = "ENET";
    config.networkInfo.dhcp = 1;
    const std::string xml = Build(config);
    // The searched text runs from the root element to the DHCP line, so it also fixes the physical
    // address as the first child, before the network block.
    EXPECT_NE(xml.find("<configuration>\n\t<physical_address>00:07:4d:aa:bb:cc</physical_address>\n\t<ethernet>\n"
                       "\t\t<dhcp>enabled</dhcp>\n"),
              std::string::npos)
        << xml;
    // The same record is built again with one field changed. Together with the unset value above,
    // this covers the three texts: enabled, disabled and unknown.
    config.networkInfo.dhcp = 0;
    EXPECT_NE(Build(config).find("<dhcp>disabled</dhcp>"), std::string::npos);
}

TEST(XMLBuilder, SingleSidedPrinterWithoutEncoders) {
    ConfigurationVariables config = UsbPrinter();
    // The back offsets -6 and -8 and the smart card offset 120 are still in the record. Only the
    // flags change, so the test shows that flags, not values, decide which elements are written.
    config.devInfo.dualSided = 0;
    config.smartCardInfo.internalEncoder = 0;
    config.smartCardInfo.externalEncoder = 0;
    const std::string xml = Build(config);
    // The match is one unbroken piece from the opening to the closing tag, so no other element can
    // stand between these three.
    EXPECT_NE(xml.find("\t<mech_adjustments>\n"
                       "\t\t<card_x_offset_front>5</card_x_offset_front>\n"
                       "\t\t<card_y_offset_front>7</card_y_offset_front>\n"
                       "\t\t<card_end_of_print>9</card_end_of_print>\n"
                       "\t</mech_adjustments>\n"),
              std::string::npos)
        << xml;
    // The search covers the whole document, so an element that had merely moved elsewhere would be
    // found as well.
    for (const char* absent : {"card_x_offset_back", "card_y_offset_back", "card_smart_card_x_offset", "<encoder>"})
        EXPECT_EQ(xml.find(absent), std::string::npos) << absent;
    // The thresholds are followed directly by the end of the root, where the encoder element would
    // otherwise stand.
    EXPECT_NE(xml.find("\t</cleaning_thresholds>\n</configuration>\n"), std::string::npos);
}

TEST(XMLBuilder, OnlyAContactlessEncoderIsExternal) {
    ConfigurationVariables config = UsbPrinter();
    config.smartCardInfo.internalEncoder = 0;
    config.smartCardInfo.externalEncoder = 1;
    const std::string xml = Build(config);
    // The offset is written for an external encoder as well as for an internal one, so either flag
    // is enough to bring it in.
    EXPECT_NE(xml.find("<card_smart_card_x_offset>120</card_smart_card_x_offset>"), std::string::npos);
    EXPECT_NE(xml.find("\t<encoder>external</encoder>\n</configuration>"), std::string::npos) << xml;
}

// Values never read from the printer show as their cleared values; empty texts give
// elements without text.
TEST(XMLBuilder, ClearedRecordsShowTheirClearedValues) {
    ConfigurationVariables config;
    config.ClearDevInfoStruct();
    config.ClearNetworkInfoStruct();
    config.ClearCardOffsetInfoStruct();
    config.ClearLcdInfoStruct();
    config.ClearCleaningInfoStruct();
    config.ClearSmartCardInfoStruct();
    const std::string xml = Build(config);
    // Each fragment ends with the next tag's opening bracket, so -1 must be the complete value: a
    // text such as -12 would not match.
    for (const char* element : {"<printhead_resistance>-1<", "<card_x_offset_front>-1<", "<card_end_of_print>-1<",
                                "<contrast>-1<", "<brightness>-1<", "<x_direction_card_path>-1<", "<ip_address />",
                                "<dhcp>unknown</dhcp>"})
        EXPECT_NE(xml.find(element), std::string::npos) << element << " in\n" << xml;
}

TEST(XMLBuilder, TextIsEscaped) {
    ConfigurationVariables config = UsbPrinter();
    // These three characters need escaping in XML text. The ampersand is the delicate one: escaped
    // after the brackets, it would turn &lt; into &amp;lt;.
    config.networkInfo.gateway = "<&>";
    EXPECT_NE(Build(config).find("<gateway>&lt;&amp;&gt;</gateway>"), std::string::npos);
}

TEST(XMLBuilder, NoRecordGivesNoDocument) {
    // The builder is used without a record being set. It must then return an empty text, not a
    // document of empty elements.
    XMLBuilder builder;
    EXPECT_EQ(builder.BuildConfiguration(), "");
}

}  // namespace
}  // namespace tyxo
