// Binary file round trip: the local binary source written to the card in
// BinWrite packets of up to 512 data bytes, read back into its copy with
// BinRead and sized packets, and the two local files compared.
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

void TComm::CloseUnitFileQuietly(uint8_t fileNumber) {
  const uint8_t payload[] = {kBinClose, fileNumber};
  PacketCommand(payload, sizeof payload, true);
}

bool TComm::BinaryWriteTest() {
  std::string progress = text::kBinaryWriteTitle;
  ShowStatus(progress);
  if (Aborted()) return ReportAborted();
  LocalFile source = LocalFile::OpenForReading(LocalPath(platform::kBinarySource));
  if (!source.IsOpen()) {
    ShowStatus(Reason(text::kBinaryWriteError, text::kFileNotExist));
    return false;
  }
  const auto open = OpenPayload(kOpenWrite);
  int n = PacketCommand(open.data(), kOpenPayloadSize, false);
  if (n != 0) {
    source.Close();
    return ReportError(text::kBinaryWriteError, n);
  }
  uint8_t h = 0;  // stays defined even when the packet is given up
  ReceivePacket(&h, 1);
  link_->EndExchange();

  std::array<uint8_t, 4 + kBlockSize> packet{};
  for (;;) {
    progress += ".";
    ShowProgress(progress);
    if (Aborted()) {
      source.Close();
      CloseUnitFileQuietly(h);
      return ReportAborted();
    }
    const int got = source.Read(packet.data() + 4, kBlockSize);
    if (got <= 0) break;  // a failing read counts as none read
    packet[0] = kBinWrite;
    packet[1] = h;
    packet[2] = static_cast<uint8_t>(got >> 8);
    packet[3] = static_cast<uint8_t>(got & 0xFF);
    n = PacketCommand(packet.data(), got + 4, true);
    if (n != 0) {
      source.Close();
      CloseUnitFileQuietly(h);
      return ReportError(text::kBinaryWriteError, n);
    }
    NoteBlockMoved();
    if (got != kBlockSize) break;
  }
  source.Close();
  const uint8_t close[] = {kBinClose, h};
  n = PacketCommand(close, sizeof close, true);
  if (n != 0) return ReportError(text::kBinaryWriteError, n);
  return true;
}

bool TComm::BinaryReadTest() {
  std::string progress = text::kBinaryReadTitle;
  ShowStatus(progress);
  if (Aborted()) return ReportAborted();
  // Without a fresh copy the compare step would judge a stale one.
  LocalFile copy = LocalFile::CreateForWriting(LocalPath(platform::kBinaryCopy));
  if (!copy.IsOpen()) {
    ShowStatus(Reason(text::kBinaryReadError, text::kFileCreateError));
    return false;
  }
  const auto open = OpenPayload(kOpenRead);
  int n = PacketCommand(open.data(), kOpenPayloadSize, false);
  if (n != 0) {
    copy.Close();
    return ReportError(text::kBinaryReadError, n);
  }
  uint8_t h = 0;  // stays defined even when the packet is given up
  ReceivePacket(&h, 1);
  link_->EndExchange();

  Block block{};
  for (;;) {
    progress += ".";
    ShowProgress(progress);
    if (Aborted()) {
      copy.Close();
      CloseUnitFileQuietly(h);
      return ReportAborted();
    }
    const uint8_t read[] = {kBinRead, h, static_cast<uint8_t>(kBlockSize >> 8), static_cast<uint8_t>(kBlockSize & 0xFF)};
    n = PacketCommand(read, sizeof read, false);
    if (n != 0) {
      copy.Close();
      CloseUnitFileQuietly(h);
      return ReportError(text::kBinaryReadError, n);
    }
    const int m = ReceiveSizedPacket(block);
    link_->EndExchange();
    // A packet given up (-1) writes nothing and ends the loop like a short block.
    if (m > 0 && !copy.Write(block.data(), m)) {
      copy.Close();
      CloseUnitFileQuietly(h);
      ShowStatus(Reason(text::kBinaryReadError, text::kFileWriteError));
      return false;
    }
    if (m > 0) NoteBlockMoved();
    if (m < kBlockSize) break;
  }
  copy.Close();
  const uint8_t close[] = {kBinClose, h};
  n = PacketCommand(close, sizeof close, true);
  if (n != 0) return ReportError(text::kBinaryReadError, n);
  return true;
}

bool TComm::BinaryCompareTest() {
  ShowStatus(text::kBinaryCompareTitle);
  return CompareLocalFiles(platform::kBinarySource, platform::kBinaryCopy,
                           {text::kBinaryCompareError, text::kBinaryLengthsDiffer, text::kBinaryValuesDiffer});
}

}  // namespace zel::comm
