// SPDX-License-Identifier: MIT
#include "devboard/summary.h"

#include "sim/board.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

// A value on one line. The library escapes the text; scripts that grep the
// output have always seen a blank after each ":" and ",", so the lists and
// objects are joined here.
std::string oneLine(const Json& value)
{
    if (!value.is_structured())
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string text;
    for (const auto& item : value.items()) {
        if (!text.empty())
            text += ", ";
        if (value.is_object())
            text += oneLine(item.key()) + ": ";
        text += oneLine(item.value());
    }
    return value.is_object() ? "{" + text + "}" : "[" + text + "]";
}

std::string member(const std::string& key, const std::string& valueText) { return oneLine(key) + ": " + valueText; }

// An object of one member a line, its braces after `indent`.
std::string objectLines(const std::vector<std::string>& members, const std::string& indent)
{
    std::string text = "{";
    for (size_t i = 0; i < members.size(); ++i)
        text += (i == 0 ? "\n" : ",\n") + indent + "  " + members[i];
    return text + "\n" + indent + "}";
}

// Rounded as devboard has always printed numbers; the library would write
// the shortest text that reads back as the double (3.7054687499999996 for
// a cell of 3.70546875 V) and a point in an integer (1200.0).
Json number(double value)
{
    double rounded = std::strtod(format("%.10g", value).c_str(), nullptr);
    if (std::trunc(rounded) == rounded && std::fabs(rounded) <= 0x1p53)
        return static_cast<int64_t>(rounded);
    return rounded;
}

}  // namespace

Field textField(const std::string& label, const std::string& text, const std::string& key)
{
    return {label, text, key, text};
}

Field numberField(const std::string& label, const std::string& text, const std::string& key, double value)
{
    return {label, text, key, number(value)};
}

Field flagField(const std::string& label, bool on, const char* onText, const char* offText, const std::string& key)
{
    return {label, on ? onText : offText, key, on};
}

void printFields(const std::vector<Field>& fields, const char* indent)
{
    for (const Field& field : fields)
        printf("%s%s: %s\n", indent, field.label.c_str(), field.text.c_str());
}

void printSections(const std::vector<Section>& sections)
{
    for (const Section& section : sections) {
        printf("%s:\n", section.title.c_str());
        printFields(section.fields, "  ");
    }
}

void printJson(const std::vector<Section>& sections, const Json& tail)
{
    std::vector<std::string> members;
    for (const Section& section : sections) {
        std::vector<std::string> fields;
        for (const Field& field : section.fields)
            fields.push_back(member(field.key, oneLine(field.value)));
        members.push_back(member(section.key, objectLines(fields, "  ")));
    }
    for (const auto& item : tail.items())
        members.push_back(member(item.key(), oneLine(item.value())));
    puts(objectLines(members, "").c_str());
}

}  // namespace sim
