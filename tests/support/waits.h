// Waits on events that a test is not handed directly: a condition that
// another thread or program makes true, a thread that has reached its
// blocking call, a signal that a program has taken. Each looks every few
// milliseconds up to a limit and says whether the event came, so that a
// test orders its steps by what happened, never by a sleep of a fixed length.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace zel::testing {

template <typename Condition>
bool WaitUntil(Condition happened, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (happened()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The calling thread's id in the kernel, for the checks below.
inline pid_t ThisThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The system call that thread `thread` of `process` (this one by default)
// sleeps in, or -1 while it runs, sleeps outside one, or is gone.
inline long SleepingIn(pid_t thread, pid_t process = 0) {
  const std::string task = process == 0 ? "/proc/self/task/" : "/proc/" + std::to_string(process) + "/task/";
  std::ifstream file(task + std::to_string(thread) + "/syscall");
  long call = -1;
  return file >> call ? call : -1;  // "running" reads as no number
}

// The thread sleeps in poll(2): a read, a write or a wait of the code under
// test has reached its wait for a descriptor.
inline bool WaitsInPoll(pid_t thread, pid_t process = 0) {
  const long call = SleepingIn(thread, process);
#ifdef SYS_poll
  if (call == SYS_poll) return true;
#endif
  return call == SYS_ppoll;
}

// How many threads of the program `process` sleep in poll(2) now.
inline int ThreadsWaitingInPoll(pid_t process) {
  int waiting = 0;
  const std::string tasks = "/proc/" + std::to_string(process) + "/task";
  if (DIR* dir = ::opendir(tasks.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.' && WaitsInPoll(static_cast<pid_t>(std::atoi(entry->d_name)), process)) ++waiting;
    }
    ::closedir(dir);
  }
  return waiting;
}

// The thread naps (nanosleep, usleep): a wait that looks again now and then,
// as SQLite's busy handler does.
inline bool WaitsInSleep(pid_t thread) {
  const long call = SleepingIn(thread);
#ifdef SYS_nanosleep
  if (call == SYS_nanosleep) return true;
#endif
  return call == SYS_clock_nanosleep;
}

// The thread sleeps on a futex: a lock, a condition or a join.
inline bool WaitsOnFutex(pid_t thread) { return SleepingIn(thread) == SYS_futex; }

// Whether `signal` is a member of the hexadecimal set on the line of
// /proc/PID/status that starts with `field` ("SigBlk:", "ShdPnd:").
inline bool InSignalSet(pid_t process, const std::string& field, int signal) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) != 0) continue;
    const unsigned long long set = std::stoull(line.substr(field.size()), nullptr, 16);
    return ((set >> (signal - 1)) & 1u) != 0;
  }
  return false;
}

// The program takes `signal` itself: it has blocked it for a descriptor of
// its own (signalfd) or caught it with a handler. Before that the signal's
// default action would end it.
inline bool TakesSignal(pid_t process, int signal) {
  return InSignalSet(process, "SigBlk:", signal) || InSignalSet(process, "SigCgt:", signal);
}

// A signal sent to the program that it has not taken yet.
inline bool SignalPending(pid_t process, int signal) {
  return InSignalSet(process, "ShdPnd:", signal) || InSignalSet(process, "SigPnd:", signal);
}

}  // namespace zel::testing
