// Real-time scheduling for the device threads, asked for the way Linux
// desktop audio programs do: SCHED_FIFO directly where the process may
// (CAP_SYS_NICE, or within RLIMIT_RTPRIO), otherwise from RealtimeKit on the
// system bus (org.freedesktop.RealtimeKit1, MakeThreadRealtime) within the
// limits it publishes (MaxRealtimePriority, RTTimeUSecMax, with RLIMIT_RTTIME
// set first, as it demands). When neither is there, the thread runs with
// normal scheduling. Real-time threads get SCHED_RESET_ON_FORK, and
// RLIMIT_RTTIME stops one that would spin without ever blocking.
#pragma once

#include <cstdint>
#include <string>

// The priority the device threads ask for (1..99; RealtimeKit may allow
// less).
inline constexpr int DeviceThreadPriority = 10;
// CPU time a real-time thread may use without blocking.
inline constexpr std::int64_t RealtimeCpuLimitUs = 200000;

struct TRealtimeResult {
  bool Realtime = false;
  int Priority = 0;  // granted SCHED_FIFO priority
  std::string Way;   // "SCHED_FIFO" or "RealtimeKit", or why neither worked
};

// Makes the calling thread real-time, trying SCHED_FIFO first and then
// RealtimeKit. Returns what it got.
TRealtimeResult MakeCurrentThreadRealtime(int Priority = DeviceThreadPriority);

// Only RealtimeKit, for the thread with kernel id Tid of this process: reads
// its limits, lowers RLIMIT_RTTIME to them and asks for min(Priority,
// MaxRealtimePriority). Blocks for at most TimeoutMs.
TRealtimeResult MakeThreadRealtimeWithKit(std::uint64_t Tid, int Priority, int TimeoutMs = 2000);

// For the device layer's I/O threads: makes the calling thread real-time and
// writes what it got to the debug log, from the UI thread (the log is not
// for other threads). Name names the thread in that line.
void RequestRealtimeScheduling(const char* Name);

// Writes to the debug log, as above, that the thread keeps normal
// scheduling and why.
void KeepNormalScheduling(const char* Name, const std::string& Why);

// The text of the debug log line for a thread.
std::string RealtimeLogText(const char* Name, const TRealtimeResult& Result);
