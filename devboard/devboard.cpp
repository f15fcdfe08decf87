// SPDX-License-Identifier: MIT
// devboard: create, drive and inspect the simulated board.
#include "devboard/devboard.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

using sim::Verb;

const std::initializer_list<std::span<const Verb>> GROUPS = {sim::boardVerbs(), sim::batteryVerbs(), sim::eventVerbs(),
                                                             sim::bt2Verbs()};

void help()
{
    puts("usage: devboard [-b BOARD_DIR] VERB [ARGS]");
    puts("The board directory is BOARD_DIR, else $UNITCTL_BOARD, else ./board.");
    for (auto group : GROUPS)
        for (const Verb& verb : group)
            printf("  %-10s %-22s %s\n", verb.name, verb.args, verb.help);
}

const Verb* findVerb(const char* name)
{
    for (auto group : GROUPS)
        for (const Verb& verb : group)
            if (strcmp(verb.name, name) == 0)
                return &verb;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "-b") == 0) {
        sim::Board::use(argv[2]);
        first = 3;
    }
    if (first >= argc || strcmp(argv[first], "-h") == 0 || strcmp(argv[first], "--help") == 0) {
        help();
        return first >= argc ? 2 : 0;
    }
    const Verb* verb = findVerb(argv[first]);
    if (verb == nullptr) {
        fprintf(stderr, "devboard: unknown verb %s\n", argv[first]);
        return 2;
    }
    int status = verb->run(sim::Board::current(), argc - first, argv + first);
    if (status == 2)
        fprintf(stderr, "usage: devboard %s %s\n", verb->name, verb->args);
    return status;
}
