// SPDX-License-Identifier: MIT
// upgradesign on the table cipher whatever the processor has, to measure that
// path against software AES. A benchmark program only: the shipped tool has
// no way to turn its AES instructions off.
#include "unitctl/signing/rijndael.h"
#include "upgradesign/upgradesign.h"

int main(int argc, char** argv)
{
    SignDataUse(SignEngine::Table);
    return UpgradesignMain(argc, argv);
}
