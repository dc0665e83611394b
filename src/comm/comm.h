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

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "comm/runner_window.h"
#include "platform/beeper.h"
#include "platform/clock.h"
#include "platform/serial_device.h"
#include "platform/ui_thread.h"

// The platform services a run uses. All must outlive the TComm.
struct CommServices {
  zel::platform::SerialPortOpener& ports;
  zel::platform::Clock& clock;
  zel::platform::Beeper& beeper;
  zel::platform::UiThread& uiThread;
  RunnerWindow& window;
};

// The operator's choices, handed over as values when the run is created.
struct RunChoice {
  std::string portName = "COM1";  // "COM1".."COM9", a device path, or "sim..."
  bool zel7t = false;             // the "ZEL7T" box: clocked transport
  std::string directory = ".";    // where TEST.TXT, TEST.BIN and their copies live
};

inline constexpr int kBlockSize = 512;
using Block = std::array<uint8_t, kBlockSize>;

// Command results: 0 success, the unit's error number, or this.
inline constexpr int kNoErrorNumber = -1;

class TComm {
 public:
  TComm(const CommServices& services, RunChoice choice);
  ~TComm();  // joins the worker thread if one was started
  TComm(const TComm&) = delete;
  TComm& operator=(const TComm&) = delete;

  // Starts the worker thread on RunTests.
  void Start();
  // True once RunTests has returned on the worker thread.
  bool Finished() const { return finished_.load(); }

  // ---- Test runner ----
  void RunTests();
  void ShowStatus(const std::string& text);
  void ShowVersion(const std::string& text);

  // ---- Port and control lines ----
  bool OpenPort(int n);                   // "COM<n>"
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
  bool ClockOutByte(uint8_t b);
  bool ClockInByte(uint8_t& b);

  // ---- Byte stream operations ----
  bool SendBlock(const uint8_t* data, int count);
  bool ReceiveBlock(uint8_t* buffer, int count);
  bool SendText(const std::string& text);
  bool SendBytes(const uint8_t* data, int count);
  bool ReceiveLine(std::string& line);
  bool ReceiveCounted(uint8_t* buffer, int count);

  // ---- Text command exchange ----
  int TextCommand(const std::string& command, std::string& reply, bool release);

  // ---- Binary packet exchange ----
  void EnterBinaryMode();
  bool SendPacket(const uint8_t* payload, int count);
  bool ReceivePacket(uint8_t* buffer, int count);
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
  std::unique_ptr<zel::platform::SerialDevice> PortHandle;  // null when closed
  uint32_t ReplyTimeout = 3000;                             // milliseconds
  bool ClockedMode = false;

 private:
  bool PortIsOpen() const { return PortHandle != nullptr; }
  bool Aborted() const;
  // Shows "中断されました"; returns false for the step to return.
  bool ReportAborted();
  // Shows `prefix` + n + ")" and returns false.
  bool ReportError(const std::string& prefix, int n);
  uint32_t Tick() { return services_.clock.TickCount(); }
  void Sleep(uint32_t ms) { services_.clock.Sleep(ms); }
  void SetLineFlag(uint32_t flag, bool on);
  std::string LocalPath(const std::string& name) const;

  // The compare loop shared by the text and binary compare steps.
  struct CompareTexts {
    const char* error;          // "...エラーが発生しました(" for FILE NOT EXIST / FILE READ ERROR
    const char* lengthsDiffer;
    const char* valuesDiffer;
  };
  bool CompareLocalFiles(const std::string& source, const std::string& copy, const CompareTexts& texts);
  // BinClose whose result nobody looks at (cleanup after a failure or abort).
  void CloseUnitFileQuietly(uint8_t fileNumber);
  void CloseTextFileQuietly(int fileNumber);

  CommServices services_;
  RunChoice choice_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};
