// SPDX-License-Identifier: MIT
// devboard show: the board summarised for a person, or as JSON for a script.
#include "devboard/devboard.h"
#include "sim/models/model.h"

#include <string>

namespace sim {

namespace {

Section boardSection(const Board& board, const State& /*state*/)
{
    return {"board", "board", {textField("directory", board.dir(), "directory")}};
}

// The watchdog has no verbs of its own to stand beside.
Section watchdogSection(const Board& /*board*/, const State& state)
{
    uint32_t kicks = state.get("watchdog.kicks");
    uint32_t opens = state.get("watchdog.opens");
    return {"watchdog",
            "watchdog",
            {numberField("kicks", format("%u", kicks), "kicks", kicks),
             numberField("opens", format("%u", opens), "opens", opens)}};
}

// The fault switches that are on, and the nodes made absent.
Section faultSection(const Board& /*board*/, const State& state)
{
    std::vector<std::string> failing;
    std::vector<std::string> absent;
    for (const auto& [key, value] : state.entries()) {
        if (key.rfind("fail.", 0) == 0 && state.flag(key))
            failing.push_back(key.substr(5));
        else if (key.rfind("absent.", 0) == 0 && state.flag(key))
            absent.push_back(key.substr(7));
    }
    auto joined = [](const std::vector<std::string>& items) {
        std::string text;
        for (const std::string& item : items)
            text += (text.empty() ? "" : ", ") + item;
        return text.empty() ? std::string("none") : text;
    };
    return {"faults",
            "faults",
            {{"failing", joined(failing), "failing", failing}, {"absent", joined(absent), "absent", absent}}};
}

Json rawState(const State& state)
{
    Json entries = Json::object();
    for (const auto& [key, value] : state.entries())
        entries[key] = value;
    return {{"state", entries}};
}

// The sections that show a device model's state, by the model's name: the
// models library stays free of devboard's layout, and `show` lists them in
// the order of the models themselves, as `fail`, `absent` and `set --help` do.
struct ModelSection {
    const char* model;
    Section (*build)(const Board& board, const State& state);
};

constexpr ModelSection MODEL_SECTIONS[] = {
    {"mirelio", usbSection},       {"mirelio", pinSection}, {"gauge", batterySection},
    {"watchdog", watchdogSection}, {"bt2", bt2Section},
};

// The board itself first, every model's sections, then what was made to fail.
std::vector<Section> boardSections(const Board& board, const State& state)
{
    std::vector<Section> sections = {boardSection(board, state)};
    for (const Model* model : models())
        for (const ModelSection& section : MODEL_SECTIONS)
            if (std::string(section.model) == model->name)
                sections.push_back(section.build(board, state));
    sections.push_back(faultSection(board, state));
    return sections;
}

}  // namespace

int showVerb(const Board& board, int argc, char** argv)
{
    bool json = argc == 2 && std::string(argv[1]) == "--json";
    if (argc > 2 || (argc == 2 && !json))
        return 2;
    State state = board.read();
    std::vector<Section> sections = boardSections(board, state);
    if (json)
        printJson(sections, rawState(state));
    else
        printSections(sections);
    return 0;
}

}  // namespace sim
