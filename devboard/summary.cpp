// SPDX-License-Identifier: MIT
#include "devboard/summary.h"

#include "sim/board.h"

#include <cstdio>

namespace sim {

// Builds fields that carry two renderings of one value, display text and finished JSON, so that
// printing is just joining strings. textField, numberField and flagField fill both when the field
// is made. printSections and printFields use the label and text, while printJson escapes the keys
// but copies `json` verbatim, so a field built by hand must already hold valid JSON there.
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (byte < 0x20)
            out += format("\\u%04x", byte);
        else
            out += c;
    }
    return out + "\"";
}

std::string jsonList(const std::vector<std::string>& items)
{
    std::string out = "[";
    // A length above 1 means an item follows the bracket already; even an empty string adds its
    // two quotes.
    for (const std::string& item : items)
        out += (out.size() > 1 ? ", " : "") + jsonString(item);
    return out + "]";
}

Field textField(const std::string& label, const std::string& text, const std::string& key)
{
    return {label, text, key, jsonString(text)};
}

Field numberField(const std::string& label, const std::string& text, const std::string& key, double value)
{
    // Keeps ten significant digits: 1234567890123 becomes 1.23456789e+12.
    return {label, text, key, format("%.10g", value)};
}

Field flagField(const std::string& label, bool on, const char* onText, const char* offText, const std::string& key)
{
    return {label, on ? onText : offText, key, on ? "true" : "false"};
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

void printJson(const std::vector<Section>& sections, const std::string& extra)
{
    puts("{");
    for (size_t s = 0; s < sections.size(); ++s) {
        printf("  %s: {", jsonString(sections[s].key).c_str());
        for (size_t f = 0; f < sections[s].fields.size(); ++f) {
            const Field& field = sections[s].fields[f];
            printf("%s\n    %s: %s", f == 0 ? "" : ",", jsonString(field.key).c_str(), field.json.c_str());
        }
        // The last section still needs a comma when `extra` follows it.
        printf("\n  }%s\n", s + 1 < sections.size() || !extra.empty() ? "," : "");
    }
    if (!extra.empty())
        printf("  %s\n", extra.c_str());
    puts("}");
}

}  // namespace sim
