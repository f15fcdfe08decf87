// SPDX-License-Identifier: MIT
// A summary of the board as labelled fields in sections, printed for a
// person ("label: text") or for a script (JSON).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct Field {
    std::string label;  // for a person
    std::string text;
    std::string key;   // for a script
    std::string json;  // the value as JSON text
};

struct Section {
    std::string key;
    std::string title;
    std::vector<Field> fields;
};

std::string jsonString(const std::string& text);
std::string jsonList(const std::vector<std::string>& items);  // of strings
Field textField(const std::string& label, const std::string& text, const std::string& key);
Field numberField(const std::string& label, const std::string& text, const std::string& key, double value);
Field flagField(const std::string& label, bool on, const char* onText, const char* offText, const std::string& key);

// "label: text" a line, each line after `indent`.
void printFields(const std::vector<Field>& fields, const char* indent);
void printSections(const std::vector<Section>& sections);
// One JSON object of the sections, each an object of its fields, and
// `extra` (a "key": value text) at the end when not empty.
void printJson(const std::vector<Section>& sections, const std::string& extra);

}  // namespace sim
