// Binary file round trip: the local binary source written to the card in
// BinWrite packets of up to 512 data bytes, read back into its copy with
// BinRead and sized packets, and the two local files compared. The block
// loop of the write and read steps is TransferFile's.
#include <algorithm>

#include "comm/comm.h"
#include "comm/status_texts.h"
#include "platform/test_files.h"
#include "platform/local_file.h"

namespace zel::comm {

using platform::LocalFile;
using namespace packet;

namespace {

// BinOpen: code, mode, name length, name.
constexpr int kOpenPayloadSize = 3 + static_cast<int>(kCardBinaryFile.size());

std::array<uint8_t, kOpenPayloadSize> OpenPayload(uint8_t mode) {
  std::array<uint8_t, kOpenPayloadSize> payload{kBinOpen, mode, static_cast<uint8_t>(kCardBinaryFile.size())};
  std::copy(kCardBinaryFile.begin(), kCardBinaryFile.end(), payload.begin() + 3);
  return payload;
}

std::string Reason(const char* prefix, const char* reason) { return std::string(prefix) + reason + ")"; }

}  // namespace

int TComm::OpenCardBinaryFile(uint8_t mode, int& fileNumber) {
  const auto open = OpenPayload(mode);
  const int n = PacketCommand(open.data(), kOpenPayloadSize, false);
  if (n != 0) return n;
  uint8_t h = 0;  // stays defined even when the packet is given up
  ReceivePacket(&h, 1);
  link_->EndExchange();
  fileNumber = h;
  return 0;
}

int TComm::CloseCardBinaryFile(int fileNumber) {
  const uint8_t close[] = {kBinClose, static_cast<uint8_t>(fileNumber)};
  return PacketCommand(close, sizeof close, true);
}

TComm::BlockEnd TComm::WriteBinaryBlock(LocalFile& source, int fileNumber) {
  std::array<uint8_t, 4 + kBlockSize> packet{};
  const int got = source.Read(packet.data() + 4, kBlockSize);
  if (got <= 0) return BlockEnd::NoneLeft;  // a failing read counts as none read
  packet[0] = kBinWrite;
  packet[1] = static_cast<uint8_t>(fileNumber);
  packet[2] = static_cast<uint8_t>(got >> 8);
  packet[3] = static_cast<uint8_t>(got & 0xFF);
  const int n = PacketCommand(packet.data(), got + 4, true);
  if (n != 0) {
    CloseCardBinaryFile(fileNumber);  // its result is not looked at
    ReportError(text::kBinaryWriteError, n);
    return BlockEnd::Failed;
  }
  return BlockEndAfter(got);
}

TComm::BlockEnd TComm::ReadBinaryBlock(LocalFile& copy, int fileNumber) {
  const uint8_t read[] = {kBinRead, static_cast<uint8_t>(fileNumber), static_cast<uint8_t>(kBlockSize >> 8),
                          static_cast<uint8_t>(kBlockSize & 0xFF)};
  const int n = PacketCommand(read, sizeof read, false);
  if (n != 0) {
    CloseCardBinaryFile(fileNumber);  // its result is not looked at
    ReportError(text::kBinaryReadError, n);
    return BlockEnd::Failed;
  }
  Block block{};
  const int m = ReceiveSizedPacket(block);
  link_->EndExchange();
  // A packet given up (-1) writes nothing and ends the loop like a short block.
  if (m > 0 && !copy.Write(block.data(), m)) {
    CloseCardBinaryFile(fileNumber);  // its result is not looked at
    ShowStatus(Reason(text::kBinaryReadError, text::kFileWriteError));
    return BlockEnd::Failed;
  }
  return BlockEndAfter(m);
}

bool TComm::BinaryWriteTest() {
  return TransferFile({text::kBinaryWriteTitle, text::kBinaryWriteError, platform::kBinarySource, true,
                       &TComm::OpenCardBinaryFile, &TComm::WriteBinaryBlock, &TComm::CloseCardBinaryFile});
}

bool TComm::BinaryReadTest() {
  return TransferFile({text::kBinaryReadTitle, text::kBinaryReadError, platform::kBinaryCopy, false,
                       &TComm::OpenCardBinaryFile, &TComm::ReadBinaryBlock, &TComm::CloseCardBinaryFile});
}

bool TComm::BinaryCompareTest() {
  ShowStatus(text::kBinaryCompareTitle);
  return CompareLocalFiles(platform::kBinarySource, platform::kBinaryCopy,
                           {text::kBinaryCompareError, text::kBinaryLengthsDiffer, text::kBinaryValuesDiffer});
}

}  // namespace zel::comm
