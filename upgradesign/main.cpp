// SPDX-License-Identifier: MIT
#include "upgradesign/upgradesign.h"

// The status that comes back becomes the exit status of the process.
int main(int argc, char** argv) { return UpgradesignMain(argc, argv); }
