// TComm: one complete test run against a ZEL unit on one serial port.
//
// Every device and test operation is a method of this class and works on its
// four fields. The device link's transport is a Link of its own (link.h),
// picked when the port opens; TComm's line, clocked and stream operations
// forward to it. The definitions are split by concern:
//   comm_port.cpp          opening and closing the port, picking the link
//   comm_link.cpp          the line, clocked and stream operations, forwarded
//   held_port.cpp          break, DTR, RTS, CTS and DSR on the port held
//   link.cpp               timed byte stream operations in both transports
//   data_link.cpp          the serial data lines
//   clocked_link.cpp       clocked bit transport over the control lines (ZEL7T)
//   comm_text_command.cpp  text command exchange with error fetch and re-mount
//   comm_packet.cpp        binary packets, handshake, status fetch and re-mount
//   comm_runner.cpp        the run itself, its status and version lines
//   comm_checks.cpp        version, card insertion, clock and format steps
//   comm_file_transfer.cpp the block loop of the four file transfer steps
//   comm_text_files.cpp    text file write, read back and compare
//   comm_binary_files.cpp  binary file write, read back and compare
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "comm/abort_flag.h"
#include "comm/clocked_link.h"
#include "comm/data_link.h"
#include "comm/held_port.h"
#include "comm/protocol.h"
#include "comm/record_keeper.h"
#include "comm/runner_window.h"
#include "model/run_report.h"
#include "platform/beeper.h"
#include "platform/clock.h"
#include "platform/serial_device.h"
#include "platform/ui_thread.h"

namespace zel::platform {
class LocalFile;
}

namespace zel::comm {

// The platform services a run uses. All must outlive the TComm.
struct CommServices {
  platform::SerialPortOpener& ports;
  platform::Clock& clock;
  platform::Beeper& beeper;
  platform::UiThread& uiThread;
  RunnerWindow& window;
  // The flag this run's steps poll. Runs side by side that are aborted one
  // by one each have their own; by default every run shares the one flag.
  std::atomic<bool>& abortRequested = AbortRequested;
};

// The operator's choices, handed over as values when the run is created.
struct RunChoice {
  std::string portName = "COM1";  // "COM1".."COM9", a device path, or any name the opener knows
  bool zel7t = false;             // the "ZEL7T" box: clocked transport
  std::string directory = ".";    // where TEST.TXT, TEST.BIN and their copies live
};

class TComm {
 public:
  TComm(const CommServices& services, RunChoice choice);
  TComm(const TComm&) = delete;
  TComm& operator=(const TComm&) = delete;

  // Keeps the run's records with `keeper` (which must outlive the run) once
  // it has ended, on the run's thread; what could not be kept is in the
  // report's recordFailures. Before the run.
  void KeepRecordsWith(RecordKeeper* keeper) { recordKeeper_ = keeper; }
  // Which unit the run is for, where and by whom: copied into the report.
  // Before the run.
  void Identify(model::RunIdentity identity) { identity_ = std::move(identity); }
  // How the run went. Complete once RunTests has returned, and in the
  // view's ResetAfterRun.
  const model::RunReport& Report() const { return report_; }

  // ---- Test runner ----
  // The whole run, on the calling thread (a run session's own): its status,
  // version and end are handed to the UI thread and waited for.
  void RunTests();
  void ShowStatus(const std::string& text);
  void ShowVersion(const std::string& text);
  // A block loop's status: the text before with one more dot.
  void ShowProgress(const std::string& text);

  // ---- Port and control lines ----
  // Picks the link by ClockedMode; it carries every byte until the next
  // open. False, with the reason in the report's portFailure, when the port
  // cannot be opened or configured, or is remote (IsRemote) and the link
  // cannot work through it.
  bool OpenPort(int n);  // "COM<n>"
  bool OpenPort(const std::string& name);
  void ClosePort();
  void SetBreak();
  void ClearBreak();
  void DtrOn();
  void DtrOff();
  void RtsOn();
  void RtsOff();
  bool CtsIsOff();
  bool DsrIsOff();

  // ---- Clocked bit transport (ClockedLink) ----
  bool ClockOutByte(uint8_t b);
  bool ClockInByte(uint8_t& b);

  // ---- Byte stream operations (Link) ----
  // In the transport picked when the port opened. ReceiveLine and
  // ReceiveCounted wait up to ReplyTimeout; SendText and SendBytes give up
  // once an abort is asked for while a byte is not taken, and on a remote
  // port that has taken nothing for ReplyTimeout.
  bool SendBlock(const uint8_t* data, int count);
  bool ReceiveBlock(uint8_t* buffer, int count);
  bool SendText(const std::string& text);
  bool SendBytes(const uint8_t* data, int count);
  bool ReceiveLine(std::string& line);
  bool ReceiveCounted(uint8_t* buffer, int count);

  // ---- Text command exchange ----
  // 0, the unit's error number, or kNoErrorNumber; `reply` is written only
  // when the command's own reply is not "ERROR". In clocked mode `release`
  // false leaves RTS high after a successful reply. A line that did not go
  // out (SendText false) is not waited for: kNoErrorNumber at once.
  int TextCommand(const std::string& command, std::string& reply, bool release);

  // ---- Binary packet exchange ----
  void EnterBinaryMode();
  bool SendPacket(const uint8_t* payload, int count);
  bool ReceivePacket(uint8_t* buffer, int count);
  // The data length of the accepted packet, or -1 when it was given up.
  int ReceiveSizedPacket(Block& buffer);
  int ReadStatus();
  int PacketCommand(const uint8_t* payload, int count, bool release);

  // ---- Test steps: true on success; on failure the message is shown ----
  bool CheckVersion();
  bool CheckCardInsertion();
  bool CheckClock();
  bool FormatCard();
  bool TextWriteTest();
  bool TextReadTest();
  bool TextCompareTest();
  bool BinaryWriteTest();
  bool BinaryReadTest();
  bool BinaryCompareTest();

  // ---- Fields ----
  std::string StatusText;
  std::unique_ptr<platform::SerialDevice> PortHandle;  // null when closed
  uint32_t ReplyTimeout = 3000;  // milliseconds, for one reply line or one counted receive
  bool ClockedMode = false;  // read when the port opens

 private:
  bool PortFailed() const { return port_.Failed(); }
  bool Aborted() const;
  // Shows "中断されました"; returns false for the step to return.
  bool ReportAborted();
  // Shows "通信エラー" and returns false.
  bool ReportCommunicationError();
  // Shows `prefix` + n + ")" and returns false.
  bool ReportError(const std::string& prefix, int n);
  uint32_t Tick() { return services_.clock.TickCount(); }
  void Sleep(uint32_t ms) { services_.clock.Sleep(ms); }
  // One command line and its reply line, as it came, as an exchange of its
  // own (an error fetch, a re-mount). False, with `line` untouched and no
  // reply waited for, when the line did not go out.
  bool ExchangeLine(const std::string& commandLine, std::string& line);
  std::string LocalPath(const std::string& name) const;
  // Runs the steps of model::kSteps in their order up to the first failure,
  // recording each, with the switch to binary mode before the first binary
  // step. True when every step passed.
  bool RunSteps();
  bool RunStep(model::StepId step);
  // Tells the window that the running step has moved one more block.
  void NoteBlockMoved();
  void EndRun(model::Outcome outcome);

  // ---- The file transfer steps: one block loop (comm_file_transfer.cpp) ----
  // How one block of a transfer went.
  enum class BlockEnd : uint8_t {
    Full,      // a whole block moved: on with the next
    Last,      // a shorter block moved: the file ends with it
    NoneLeft,  // nothing moved: the file had ended
    Failed,    // the step fails: its message is shown and its cleanup done
  };
  static BlockEnd BlockEndAfter(int moved);
  // What one transfer step does that the others do not.
  struct FileTransfer {
    const char* title;      // the step's title, where its progress dots begin
    const char* error;      // its error text, which ends in "("
    const char* localName;  // the source it writes, or the copy it reads back into
    bool toUnit;            // a write step: the source is read; else the copy is made anew
    // 0 with the unit's file open in `mode` (kOpenWrite, kOpenRead) and its
    // number, or the error number to show.
    int (TComm::*openUnitFile)(uint8_t mode, int& fileNumber);
    // Moves the next block between the local file and the unit's.
    BlockEnd (TComm::*moveBlock)(platform::LocalFile& local, int fileNumber);
    // 0, or the error number; also the cleanup after an abort or a failed
    // block, whose result is not looked at.
    int (TComm::*closeUnitFile)(int fileNumber);
  };
  bool TransferFile(const FileTransfer& transfer);
  int OpenCardTextFile(uint8_t mode, int& fileNumber);
  int CloseCardTextFile(int fileNumber);
  BlockEnd WriteTextBlock(platform::LocalFile& source, int fileNumber);
  BlockEnd ReadTextBlock(platform::LocalFile& copy, int fileNumber);
  int OpenCardBinaryFile(uint8_t mode, int& fileNumber);
  int CloseCardBinaryFile(int fileNumber);
  BlockEnd WriteBinaryBlock(platform::LocalFile& source, int fileNumber);
  BlockEnd ReadBinaryBlock(platform::LocalFile& copy, int fileNumber);

  // The compare loop shared by the text and binary compare steps.
  struct CompareTexts {
    const char* error;  // "...エラーが発生しました(" for FILE NOT EXIST / FILE READ ERROR
    const char* lengthsDiffer;
    const char* valuesDiffer;
  };
  bool CompareLocalFiles(const std::string& source, const std::string& copy, const CompareTexts& texts);

  CommServices services_;
  HeldPort port_{PortHandle};
  DataLink dataLink_{port_, services_.clock, services_.abortRequested};
  ClockedLink clockedLink_{port_, services_.clock, services_.abortRequested};
  Link* link_ = &dataLink_;  // picked by OpenPort
  RunChoice choice_;
  RecordKeeper* recordKeeper_ = nullptr;
  model::RunReport report_;
  bool abortReported_ = false;  // a step showed "中断されました", or ended on the abort
  // Whether the abort had been asked for when the running step showed its
  // last status: a step's failure shows its message as it is decided, so
  // an abort that comes only after it leaves the verdict as it was.
  bool abortBeforeLastStatus_ = false;
  std::string stage_;           // the running step's status without its progress dots
  model::StepId runningStep_ = model::StepId::CheckVersion;
  uint64_t blocksMoved_ = 0;    // by the running step
  model::RunIdentity identity_;
  uint32_t runStart_ = 0;       // tick count when RunTests began
};

}  // namespace zel::comm
