/*
 * Picks the schemas for a CFDI by searching its raw text, without parsing it, and validates the
 * text against them. IsValidForTheAuthority cuts the addenda out first, so that schema locations
 * named inside it are not collected, then passes the list from AuthoritySchemasOf to
 * XmlSchemaValidator, joined with "|".
 */
#pragma once
// A CFDI checked as the authority checks it: against the schema of its own
// version, the schema of every complement its schemaLocation names, and the
// stamp's schema when it is stamped. A customer's addenda, which the
// authority does not validate, is left out of the check.
#include "platform/xml/XmlSchemaValidator.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fiscora::test {

inline std::vector<std::string> AuthoritySchemasOf(const std::string& xml) {
    const std::string sat = "http://www.sat.gob.mx/";
    std::vector<std::string> list;
    // Version 4.0 is known by its namespace; 3.3 and 3.2 share one, so their version attribute
    // decides. The search is case-sensitive, which keeps Version and version apart. Text that
    // matches none of them gets no base schema.
    if (xml.find("\"http://www.sat.gob.mx/cfd/4\"") != std::string::npos)
        list.push_back(sat + "sitio_internet/cfd/4/cfdv40.xsd");
    else if (xml.find("Version=\"3.3\"") != std::string::npos)
        list.push_back(sat + "sitio_internet/cfd/3/cfdv33.xsd");
    else if (xml.find("version=\"3.2\"") != std::string::npos)
        list.push_back(sat + "sitio_internet/cfd/3/cfdv32.xsd");
    const size_t stamp = xml.find("<tfd:TimbreFiscalDigital");
    if (stamp != std::string::npos) {
        // Only the stamp's opening tag is searched, so a version="1.0" elsewhere, as in the XML
        // declaration, cannot pick the old stamp schema.
        const std::string element = xml.substr(stamp, xml.find('>', stamp) - stamp);
        list.push_back(sat + (element.find(" version=\"1.0\"") != std::string::npos
                                  ? "sitio_internet/cfd/TimbreFiscalDigital/TimbreFiscalDigital.xsd"
                                  : "sitio_internet/cfd/TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd"));
    }
    std::set<std::string> seen(list.begin(), list.end());
    for (size_t at = xml.find("schemaLocation=\""); at != std::string::npos; at = xml.find("schemaLocation=\"", at + 1)) {
        // 16 is the length of schemaLocation=" with its opening quote.
        const size_t from = at + 16, to = xml.find('"', from);
        if (to == std::string::npos) break;
        const std::string pairs = xml.substr(from, to - from);
        std::vector<std::string> words;
        for (size_t p = 0; p < pairs.size();) {
            size_t e = pairs.find_first_of(" \t\r\n", p);
            if (e == std::string::npos) e = pairs.size();
            if (e > p) words.push_back(pairs.substr(p, e - p));
            p = e + 1;
        }
        // The words alternate between namespace and location, so the odd indexes hold the
        // locations. The insert into `seen` comes last in the condition, so only accepted
        // addresses are recorded and a repeated one is listed once.
        for (size_t i = 1; i < words.size(); i += 2)
            if (words[i].rfind(sat, 0) == 0 && words[i].size() > 4 && words[i].substr(words[i].size() - 4) == ".xsd" &&
                seen.insert(words[i]).second)
                list.push_back(words[i]);
    }
    // A complement declared without its location is validated by its
    // namespace, as the authority does.
    static const std::pair<const char*, const char*> kByNamespace[] = {
        {"\"http://www.sat.gob.mx/iedu\"", "sitio_internet/cfd/iedu/iedu.xsd"},
        {"\"http://www.sat.gob.mx/implocal\"", "sitio_internet/cfd/implocal/implocal.xsd"},
    };
    // The quotes in the search text keep a longer namespace with the same beginning from matching.
    for (const auto& [ns, schema] : kByNamespace)
        if (xml.find(ns) != std::string::npos && seen.insert(sat + schema).second) list.push_back(sat + schema);
    return list;
}

inline ::testing::AssertionResult IsValidForTheAuthority(const std::string& xml) {
    if (xml.empty()) return ::testing::AssertionFailure() << "empty document";
    std::string checked = xml;
    const size_t from = checked.find("<cfdi:Addenda");
    const size_t to = checked.find("</cfdi:Addenda>");
    if (from != std::string::npos && to != std::string::npos && to > from)
        checked.erase(from, to + std::string("</cfdi:Addenda>").size() - from);
    std::string schemas;
    for (const auto& s : AuthoritySchemasOf(checked)) schemas += (schemas.empty() ? "" : "|") + s;
    std::string reason;
    if (XmlSchemaValidator::Validate(checked, schemas, reason)) return ::testing::AssertionSuccess();
    // The message shows the whole document, addenda included, not the shortened text that was
    // validated.
    return ::testing::AssertionFailure() << reason << "\n" << xml;
}

} // namespace fiscora::test
