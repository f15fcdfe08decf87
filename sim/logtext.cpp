// SPDX-License-Identifier: MIT
#include "sim/logtext.h"

#include "sim/board.h"

#include <sstream>

namespace sim {

std::vector<std::string> logWords(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

uint32_t logField(const std::string& text, const std::string& name)
{
    // The leading space makes the name match as a whole word: "x" is not found in " max=5", nor at
    // the very start of the text.
    size_t at = text.find(" " + name + "=");
    uint32_t value = 0;
    if (at == std::string::npos)
        return 0;
    std::vector<std::string> rest = logWords(text.substr(at + name.size() + 2));
    // A value that is not a number leaves the result at 0.
    if (!rest.empty())
        parseNumber(rest.front(), value);
    return value;
}

std::string logOutcome(const std::string& text, std::string& body)
{
    size_t arrow = text.rfind(" -> ");
    body = text.substr(0, arrow);
    if (arrow == std::string::npos)
        return "";
    std::string result = text.substr(arrow + 4);
    // For "-1 ENXIO", dropping the first two characters leaves " ENXIO".
    return result.rfind("-1", 0) == 0 ? "  FAILED" + result.substr(2) : "";
}

}  // namespace sim
