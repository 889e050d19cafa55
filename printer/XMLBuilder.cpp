// The configuration document: one table row per element, in document order.
#include "printer/XMLBuilder.h"

#include "core/ConfigurationVariables.h"
#include "core/CaughtError.h"
#include "core/DebugTrace.h"

#include <pugixml.hpp>

#include <map>
#include <sstream>

namespace tyxo {

namespace {

using Config = ConfigurationVariables;

// Predicates of this shape fill the present column of kElements; this one marks an element that is
// written for every printer.
bool Always(const Config&) { return true; }
bool IsNetwork(const Config& c) { return c.devInfo.transportType == "ENET"; }
bool IsDualSided(const Config& c) { return c.devInfo.dualSided != 0; }
bool HasSmartCardEncoder(const Config& c) {
    return c.smartCardInfo.internalEncoder != 0 || c.smartCardInfo.externalEncoder != 0;
}

// Widening to long long lets one helper serve all numeric rows. The casts in those rows come first
// and fix the sign: a 16-bit offset holding 0xFFFB passes through int16_t and is written as -5.
std::string Number(long long value) { return std::to_string(value); }

// One row of the table that BuildConfiguration walks. The function pointers accept only lambdas
// without captures, so whatever a row needs must come from the Config argument.
struct Element {
    const char* parent;  // null for the root element
    const char* name;
    bool (*present)(const Config&);
    std::string (*value)(const Config&);  // null for an element that only holds others
};

// Order matters: a container has to stand above its children, because a parent is looked up by
// name among those already written. A container's condition must also hold whenever a child's
// does, or the lookup throws and the whole document is lost. Container names have to be unique,
// since a second one would replace the first as the parent for later rows.
const Element kElements[] = {
    {nullptr, "configuration", Always, nullptr},
    {"configuration", "physical_address", IsNetwork, [](const Config& c) { return c.networkInfo.macAddress; }},
    {"configuration", "ethernet", Always, nullptr},
    {"ethernet", "dhcp", Always,
     [](const Config& c) -> std::string {
         // Tested before the dhcp flag, so a printer whose transport is not ENET reports unknown
         // rather than disabled.
         if (!IsNetwork(c)) return "unknown";
         return c.networkInfo.dhcp ? "enabled" : "disabled";
     }},
    {"ethernet", "ip_address", Always, [](const Config& c) { return c.networkInfo.ipAddress; }},
    {"ethernet", "subnet_mask", Always, [](const Config& c) { return c.networkInfo.subnetMask; }},
    {"ethernet", "gateway", Always, [](const Config& c) { return c.networkInfo.gateway; }},
    {"configuration", "imaging_parameters", Always, nullptr},
    {"imaging_parameters", "printhead_resistance", Always,
     [](const Config& c) { return Number(static_cast<int32_t>(c.devInfo.headResistance)); }},
    {"configuration", "mech_adjustments", Always, nullptr},
    {"mech_adjustments", "card_x_offset_front", Always,
     [](const Config& c) { return Number(static_cast<int16_t>(c.cardOffsetInfo.xOffsetFront)); }},
    {"mech_adjustments", "card_x_offset_back", IsDualSided,
     [](const Config& c) { return Number(static_cast<int16_t>(c.cardOffsetInfo.xOffsetBack)); }},
    {"mech_adjustments", "card_y_offset_front", Always,
     [](const Config& c) { return Number(static_cast<int16_t>(c.cardOffsetInfo.yOffsetFront)); }},
    {"mech_adjustments", "card_y_offset_back", IsDualSided,
     [](const Config& c) { return Number(static_cast<int16_t>(c.cardOffsetInfo.yOffsetBack)); }},
    {"mech_adjustments", "card_end_of_print", Always,
     [](const Config& c) { return Number(static_cast<int16_t>(c.cardOffsetInfo.endOfPrintOffsetFront)); }},
    {"mech_adjustments", "card_smart_card_x_offset", HasSmartCardEncoder,
     [](const Config& c) { return Number(static_cast<int32_t>(c.smartCardInfo.offset)); }},
    {"configuration", "lcd", Always, nullptr},
    {"lcd", "contrast", Always, [](const Config& c) { return Number(static_cast<int16_t>(c.lcdInfo.contrast)); }},
    {"lcd", "brightness", Always,
     [](const Config& c) { return Number(static_cast<int16_t>(c.lcdInfo.brightness)); }},
    {"configuration", "cleaning_thresholds", Always, nullptr},
    {"cleaning_thresholds", "x_direction_card_path", Always,
     [](const Config& c) { return Number(static_cast<int32_t>(c.cleaningInfo.cardPathThreshold)); }},
    {"configuration", "encoder", HasSmartCardEncoder,
     [](const Config& c) -> std::string { return c.smartCardInfo.internalEncoder ? "internal" : "external"; }},
};

}  // namespace

// Only the pointer is cleared. The configuration belongs to the caller, who has to keep it alive
// while BuildConfiguration can run.
XMLBuilder::~XMLBuilder() { mConfig = nullptr; }

std::string XMLBuilder::BuildConfiguration() {
    DebugTrace("XMLBuilder::BuildConfiguration");
    if (!mConfig) return std::string();
    try {
        pugi::xml_document document;
        // The declaration is appended before any element because XML allows it only at the very
        // start of the document.
        pugi::xml_node declaration = document.append_child(pugi::node_declaration);
        declaration.append_attribute("version") = "1.0";
        declaration.append_attribute("encoding") = "UTF-8";

        // Holds the nodes that may receive children, keyed by element name. The values are light
        // handles into the document, so they are valid only as long as it lives.
        std::map<std::string, pugi::xml_node> containers;
        for (const Element& element : kElements) {
            if (!element.present(*mConfig)) continue;
            // The root row has a null parent and hangs from the document itself. For other rows
            // at() throws when the parent was not written, which ends in the catch below and an
            // empty result.
            pugi::xml_node parent = element.parent ? containers.at(element.parent) : pugi::xml_node(document);
            pugi::xml_node node = parent.append_child(element.name);
            // pugixml reports a failed append with a null node, not an exception, so it is checked
            // here and a partial document is never returned.
            if (!node) return std::string();
            if (!element.value) {
                containers[element.name] = node;
                continue;
            }
            std::string text = element.value(*mConfig);
            // An empty value leaves the element in place without text, so a reader still finds it.
            // pugixml copies the string and escapes special characters on saving.
            if (!text.empty()) node.append_child(pugi::node_pcdata).set_value(text.c_str());
        }
        std::ostringstream out;
        // This argument sets the real byte encoding; the attribute above only announces it, so the
        // two must be changed together.
        document.save(out, "\t", pugi::format_indent, pugi::encoding_utf8);
        return out.str();
    } catch (...) {
        // An empty text is this operation's failure.
        CaughtStatusCode("XMLBuilder::BuildConfiguration");
        return std::string();
    }
}

}  // namespace tyxo
