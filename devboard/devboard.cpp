// SPDX-License-Identifier: MIT
// devboard: create, drive and inspect the simulated board.
#include "devboard/devboard.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

using sim::Verb;
using sim::VerbGroup;

// The order here is both the order help() prints and the order findVerb() searches, so if two
// groups shared a verb name the earlier group would win.
const std::initializer_list<VerbGroup> GROUPS = {
    {"The board", sim::boardVerbs()},
    {"Battery and screen", sim::batteryVerbs()},
    {"Live events, while a command waits", sim::eventVerbs()},
    {"The BT2 module", sim::bt2Verbs()},
    {"Board scripts", sim::scriptVerbs()},
};

void help()
{
    puts(
        "usage: devboard [-b BOARD] VERB [ARGS]\n"
        "Creates, drives and inspects a simulated board. The board directory is BOARD,\n"
        "else $UNITCTL_BOARD, else ./board. \"devboard VERB --help\" tells more of a verb.\n"
        "Numbers are decimal, or hexadecimal after 0x.");
    for (const VerbGroup& group : GROUPS) {
        printf("\n%s:\n", group.title);
        for (const Verb& verb : group.verbs)
            printf("  %-10s %s\n", verb.name, verb.help);
    }
}

void verbHelp(const Verb& verb)
{
    printf("usage: devboard %s %s\n%s\n", verb.name, verb.args, verb.help);
    if (verb.details != nullptr)
        printf("\n%s\n", verb.details);
    if (verb.listing != nullptr)
        printf("\n%s\n", verb.listing().c_str());
}

// Names must match in full. The pointer leads into a verb table, so main may keep it after it has
// rearranged argv.
const Verb* findVerb(const char* name)
{
    for (const VerbGroup& group : GROUPS)
        for (const Verb& verb : group.verbs)
            if (strcmp(verb.name, name) == 0)
                return &verb;
    return nullptr;
}

bool isHelp(const char* arg) { return strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0; }

}  // namespace

int main(int argc, char** argv)
{
    int first = 1;
    // A lone "-b" fails the count test, is then looked up as a verb and ends with status 2.
    if (argc > 2 && strcmp(argv[1], "-b") == 0) {
        sim::Board::use(argv[2]);
        first = 3;
    }
    if (first >= argc || isHelp(argv[first])) {
        help();
        return first >= argc ? 2 : 0;
    }
    const Verb* verb = findVerb(argv[first]);
    if (verb == nullptr) {
        (void)fprintf(stderr, "devboard: unknown verb %s (devboard --help lists them)\n", argv[first]);
        return 2;
    }
    // For "devboard show -b DIR --json", first is 1: DIR's slot is overwritten with "show" and
    // first becomes 3, so the verb receives {"show", "--json"}. The board must be chosen before
    // that slot is overwritten.
    if (first + 2 < argc && strcmp(argv[first + 1], "-b") == 0) {  // devboard VERB -b BOARD ...
        sim::Board::use(argv[first + 2]);
        argv[first + 2] = argv[first];
        first += 2;
    }
    // Tested before the board check, so a verb's help can be read without a board.
    if (first + 1 < argc && isHelp(argv[first + 1])) {
        verbHelp(*verb);
        return 0;
    }
    const sim::Board& board = sim::Board::current();
    if (!verb->makesBoard && !board.ready()) {
        (void)fprintf(stderr, "devboard: %s\n", board.missing().c_str());
        return 1;
    }
    int status = verb->run(board, argc - first, argv + first);
    // Status 2 prints the usage line here, so verbs return it without printing usage themselves. A
    // script's own 2 is passed on without it.
    if (status == 2 && !verb->scriptStatus)
        (void)fprintf(stderr, "usage: devboard %s %s\n", verb->name, verb->args);
    return status;
}
