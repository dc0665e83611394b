// zeltest-cli against the built-in simulated unit, in real time: the default
// unit takes five mounts to get its card, so the run prompts the operator;
// the clock and format steps take their real seconds (about 14 s in all).
#include <gtest/gtest.h>

#include "comm/status_texts.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

using zel::testing::ChildProcess;
using namespace zel::comm;
using zel::testing::TempDir;

namespace {

std::vector<uint8_t> Sample(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i * seed + 1);
    if (bytes[i] == 0x03) bytes[i] = 0x04;  // ETX would cut the text block
  }
  return bytes;
}

}  // namespace

TEST(ZeltestCliWithSim, ADefaultSimulatedUnitPassesTheWholeRun) {
  TempDir dir;
  dir.Write("TEST.TXT", Sample(600, 7));
  dir.Write("TEST.BIN", Sample(600, 13));
  ChildProcess cli;
  ASSERT_TRUE(cli.Start({ZELTEST_CLI_PATH, "sim"}, dir.Path()));
  const std::string output = cli.ReadAll(60000);
  EXPECT_EQ(cli.Wait(5000), 0) << output;

  // Each stage in its order.
  size_t at = 0;
  for (const std::string& expected :
       {std::string("version: ZEL SIM 1.0\n"), "status: " + std::string(text::kInsertCard) + "\n",
        "status: " + std::string(text::kClockTitle) + "\n", "status: " + std::string(text::kFormatTitle) + "\n",
        "status: " + std::string(text::kTextReadTitle) + "\n", "status: " + std::string(text::kBinaryReadTitle) + "\n",
        "status: " + std::string(text::kCompleted) + "\n"}) {
    const size_t found = output.find(expected, at);
    EXPECT_NE(found, std::string::npos) << expected << "\nin\n" << output;
    if (found != std::string::npos) at = found;
  }
}
