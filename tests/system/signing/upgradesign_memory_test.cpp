// SPDX-License-Identifier: MIT
// upgradesign leaves no copy of a signing key in the process when it is
// done: the pair it signed with and the table ciphers' round keys are zero.
#include "tests/support/board_fixture.h"
#include "unitctl/signing/rijndael-onetable.h"
#include "unitctl/signing/rijndael.h"
#include "unitctl/signing/vensaupgrade.h"
#include "upgradesign/upgradesign.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

int runUpgradesign(std::vector<std::string> words)
{
    words.insert(words.begin(), "upgradesign");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return UpgradesignMain(static_cast<int>(words.size()), argv.data());
}

}  // namespace

TEST(UpgradesignMemory, NoKeyIsLeftAfterACommandOnEitherEngine)
{
    TempDir dir;
    writeFile(dir.file("content"), std::string(5000, 'u'));
    writeFile(dir.file("product.key"), "00112233445566778899aabbccddeeff\nffeeddccbbaa99887766554433221100\n");
    const SignEngine engines[] = {SignEngine::Table, SignEngine::AesNi};
    for (SignEngine engine : engines) {
        if (!SignDataUse(engine))
            continue;  // no AES instructions here
        SCOPED_TRACE(engine == SignEngine::Table ? "tables" : "AES instructions");
        // The board's cipher keeps the schedule of the last key it was given
        // (on the host it runs only when called).
        const uint8_t key[16] = {1, 2, 3};
        uint8_t block[16] = {};
        SignDataOneTable(key, block, sizeof block, block, block);
        ASSERT_EQ(runUpgradesign({"--key-file", dir.file("product.key"), "create", dir.file("content"), dir.file("h")}),
                  0);
        auto zero = [](auto value) { return value == 0; };
        EXPECT_TRUE(std::all_of(std::begin(UpgradeSignKey), std::end(UpgradeSignKey), zero));
        EXPECT_TRUE(std::all_of(std::begin(UpgradeSignIv), std::end(UpgradeSignIv), zero));
        EXPECT_TRUE(std::all_of(std::begin(rk), std::end(rk), zero));
        const auto* board = reinterpret_cast<const uint8_t*>(&oneTableSchedule);
        EXPECT_TRUE(std::all_of(board, board + sizeof oneTableSchedule, zero)) << "the board's schedule";
    }
}
