// SPDX-License-Identifier: MIT
// The bt2 commands of the dispatcher: each runs one operation on the BT2
// module between host mode and run mode, and answers with the exit status
// STATUS_BT2_DONE, STATUS_BT2_NO_LINE or STATUS_BT2_FAILED.
#pragma once

// An operation of a command on the `n` words after it: above 0 on success.
using Bt2Operation = int (*)(int n, char** args);

constexpr int BT2_ANY_COUNT = -1;

// A command's rule: its operation and, for the commands that need an exact
// number of values, that number and the text printed when it differs.
struct Bt2Rule {
    Bt2Operation operation;
    int required;         // BT2_ANY_COUNT, or the exact number of values
    const char* missing;  // printed when the number differs
};

// Open the line, host mode, the operation, run mode, close.
int bt2Sequence(int n, char** args, const Bt2Rule& rule);

// The operations: a set with one value, otherwise a read.
int bt2NameOperation(int n, char** args);
int bt2PowerOperation(int n, char** args);
int bt2RateOperation(int n, char** args);
// Reads whatever the number of words.
int bt2MacOperation(int n, char** args);
int bt2ArticleOperation(int n, char** args);
// Sets from the required values: the time-out; the interval and the window.
int bt2LinkTimeoutOperation(int n, char** args);
int bt2PageScanOperation(int n, char** args);
int bt2InquiryScanOperation(int n, char** args);
