// SPDX-License-Identifier: MIT
// A summary of the board as labelled fields in sections, printed for a
// person ("label: text") or for a script (JSON).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace sim {

// Objects keep their members in the order they were added: scripts and
// people read the sections in the order of the device models.
using Json = nlohmann::ordered_json;

struct Field {
    std::string label;  // for a person
    std::string text;
    std::string key;  // for a script
    Json value;
};

struct Section {
    std::string key;
    std::string title;
    std::vector<Field> fields;
};

Field textField(const std::string& label, const std::string& text, const std::string& key);
// `value` as "%.10g" gives it: ten significant digits, an integer without a
// fraction.
Field numberField(const std::string& label, const std::string& text, const std::string& key, double value);
Field flagField(const std::string& label, bool on, const char* onText, const char* offText, const std::string& key);

// "label: text" a line, each line after `indent`.
void printFields(const std::vector<Field>& fields, const char* indent);
void printSections(const std::vector<Section>& sections);
// One JSON object of the sections, each an object of its fields one a line,
// then the members of `tail`, each on one line. Every value is on one line,
// with a blank after each ":" and ",". Text that is not UTF-8 (a module's
// name is bytes) has U+FFFD in place of each malformed sequence, so that the
// output is JSON whatever the board holds.
void printJson(const std::vector<Section>& sections, const Json& tail);

}  // namespace sim
