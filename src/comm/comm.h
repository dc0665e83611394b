// TComm: one complete test run against a ZEL unit on one serial port.
//
// Every device and test operation is a method of this class and works on its
// four fields. The definitions are split by concern:
//   comm_port.cpp          port and control lines (open, close, break, DTR, RTS, CTS, DSR)
//   comm_clocked.cpp       clocked bit transport over the control lines (ZEL7T)
//   comm_stream.cpp        timed byte stream operations in both transports
//   comm_text_command.cpp  text command exchange with error fetch and re-mount
//   comm_packet.cpp        binary packets, handshake, status fetch and re-mount
//   comm_runner.cpp        the run itself, status and version lines, the worker thread
//   comm_checks.cpp        version, card insertion, clock and format steps
//   comm_text_files.cpp    text file write, read back and compare
//   comm_binary_files.cpp  binary file write, read back and compare
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "comm/abort_flag.h"
#include "comm/protocol.h"
#include "comm/run_recorder.h"
#include "comm/run_report.h"
#include "comm/runner_window.h"
#include "platform/beeper.h"
#include "platform/clock.h"
#include "platform/serial_device.h"
#include "platform/ui_thread.h"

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
  ~TComm();  // joins the worker thread if one was started
  TComm(const TComm&) = delete;
  TComm& operator=(const TComm&) = delete;

  // Keeps a record of the run with `recorder` (which must outlive the run)
  // once it has ended; report().recordFailure says when that failed. Before
  // Start().
  void KeepRecordWith(RunRecorder* recorder) { recorder_ = recorder; }
  // Starts the worker thread on RunTests.
  void Start();
  // Waits for the worker thread to end. Not from the UI thread while the
  // run may still hand work to it.
  void Join();
  // True once RunTests has returned on the worker thread.
  bool Finished() const { return finished_.load(); }
  // How the run went. Complete once the run has ended: read it after
  // Finished() (or after joining), or in the window's ResetAfterRun.
  const RunReport& Report() const { return report_; }

  // ---- Test runner ----
  void RunTests();
  void ShowStatus(const std::string& text);
  void ShowVersion(const std::string& text);

  // ---- Port and control lines ----
  // False, with the reason in the report's portFailure, when the port
  // cannot be opened or configured, or is remote (IsRemote) while
  // ClockedMode is set.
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

  // ---- Clocked bit transport ----
  // Each waits up to 5000 ms for the unit to raise DSR before the byte and
  // returns false, with the lines and `b` untouched, when it does not. DSR
  // is read back to back for the first microseconds of the wait, then
  // with growing pauses of at most a millisecond between two readings.
  bool ClockOutByte(uint8_t b);
  bool ClockInByte(uint8_t& b);

  // ---- Byte stream operations ----
  // Every one returns true when the whole job was done. False means its
  // time limit was reached, a port call failed, or (where it checks) the
  // port is not open; bytes received before that stay in the buffer. A
  // limit is looked at only between two attempts, so one slow attempt (a
  // 1000 ms port read, a 2000 ms port write, a 5000 ms DSR wait in clocked
  // mode) can overrun it. Only SendText and SendBytes look at
  // AbortRequested, and only after a DSR wait that ran out or a write that
  // took nothing.

  // All `count` bytes within 4000 ms from entry. Port mode: one write call
  // for all remaining bytes per attempt; clocked: one byte per attempt. A
  // count of 0 or less is true without touching the port.
  bool SendBlock(const uint8_t* data, int count);
  // All `count` bytes within 5000 ms from entry; otherwise as SendBlock.
  bool ReceiveBlock(uint8_t* buffer, int count);
  // Every byte, one per attempt, with no time limit: a byte the port does
  // not take is offered again, and in clocked mode a byte whose DSR wait
  // ran out counts as sent, unless an abort has been asked for. False for a
  // failed write call or port, a closed port, or that aborted wait; and on
  // a remote port that has taken nothing for ReplyTimeout ms.
  bool SendText(const std::string& text);
  bool SendBytes(const uint8_t* data, int count);
  // The bytes up to the next carriage return (not stored), within
  // ReplyTimeout ms from entry, of which the first kMaxReplyLineBytes are
  // kept. False on the limit with what came in `line`; a closed port
  // leaves `line` untouched.
  bool ReceiveLine(std::string& line);
  // Exactly `count` bytes, one per attempt, within ReplyTimeout ms from
  // entry. A count of 0 or less is true at once on an open port.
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
  bool ClockedMode = false;

 private:
  bool PortIsOpen() const { return PortHandle != nullptr; }
  // The port itself has failed (hung up, I/O error, device gone): unlike a
  // time-out, waiting longer cannot help.
  bool PortFailed() const { return PortHandle != nullptr && PortHandle->Failed(); }
  bool Aborted() const;
  // Shows "中断されました"; returns false for the step to return.
  bool ReportAborted();
  // Shows "通信エラー" and returns false.
  bool ReportCommunicationError();
  // Shows `prefix` + n + ")" and returns false.
  bool ReportError(const std::string& prefix, int n);
  uint32_t Tick() { return services_.clock.TickCount(); }
  void Sleep(uint32_t ms) { services_.clock.Sleep(ms); }
  void SetLineFlag(uint32_t flag, bool on);
  // True once DSR is up; false after 5000 ms, or at once when the port failed.
  bool WaitForDsr();
  std::string LocalPath(const std::string& name) const;
  // Runs the steps of kSteps in their order up to the first failure,
  // recording each, with the switch to binary mode before the first binary
  // step. True when every step passed.
  bool RunSteps();
  bool RunStep(StepId step);
  // Follows the status texts for the running step's stage (see
  // StepResult::status).
  void NoteStage(const std::string& text);
  void EndRun(Outcome outcome);

  // The compare loop shared by the text and binary compare steps.
  struct CompareTexts {
    const char* error;  // "...エラーが発生しました(" for FILE NOT EXIST / FILE READ ERROR
    const char* lengthsDiffer;
    const char* valuesDiffer;
  };
  bool CompareLocalFiles(const std::string& source, const std::string& copy, const CompareTexts& texts);
  // BinClose whose result nobody looks at (cleanup after a failure or abort).
  void CloseUnitFileQuietly(uint8_t fileNumber);
  void CloseTextFileQuietly(int fileNumber);

  CommServices services_;
  RunChoice choice_;
  RunRecorder* recorder_ = nullptr;
  RunReport report_;
  bool abortReported_ = false;  // a step showed "中断されました"
  std::string stage_;           // the running step's status without its progress dots
  std::string shownHead_;       // the first bytes of the status shown last
  size_t shownBytes_ = 0;       // and its length
  uint32_t runStart_ = 0;       // tick count when RunTests began
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace zel::comm
