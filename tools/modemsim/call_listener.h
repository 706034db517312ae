// Calls over TCP to the simulated phone line: a listening socket on 127.0.0.1 stands for the
// telephone exchange, and each connection is a caller.
//
// While no call is on, a connection rings the line (caller ID after the first ring, then a
// ring every six seconds) until the modem answers. On line, the caller's keys reach the
// program behind the modem and the program's output reaches the caller. When the modem hangs
// up (ATH, a reset, a DTR drop, an answer that did not connect) the caller gets what his own
// modem would say, "NO CARRIER", and the connection closes; when the caller closes it first,
// the carrier drops. A connection while a call is on, or while the modem holds the line, gets
// "BUSY" and is closed: the exchange queues no calls.
//
// In telnet mode the connection speaks telnet (see TelnetCodec), so that a telnet client goes
// to character mode and leaves the echo to the program; in raw mode bytes pass as they are,
// both ways (nc, socat).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/modemsim/modem_simulator.h"
#include "tools/modemsim/telnet_codec.h"

struct CallListenerOptions {
  bool telnet = true;
  std::string caller_id;  // not empty: "NMBR = " and this after the first ring
  int ring_ms = 6000;     // from one ring to the next
};

// A listening TCP socket on 127.0.0.1:port; port 0 takes a free one. Returns the socket and
// sets *bound to its port, or returns -1 with errno set.
int ListenOnLoopback(int port, int* bound);

class CallListener {
 public:
  // Takes the calls that come to server (which it closes at the end) to the line of sim.
  CallListener(ModemSimulator& sim, int server, CallListenerOptions options);
  ~CallListener();
  CallListener(const CallListener&) = delete;
  CallListener& operator=(const CallListener&) = delete;

  // One turn: takes new connections, rings, carries the call both ways and ends it, and lets
  // the modem work, waiting up to about 10 ms. Returns false once the line is gone for good.
  bool Poll();

  // Called on every event of a call for a transcript ("-- call", "-- caller hung up").
  std::function<void(const std::string&)> on_event;

 private:
  using Clock = std::chrono::steady_clock;
  void Accept();
  void FromCaller();
  void ToCaller(const std::string& bytes);
  // The caller's modem says result ("NO CARRIER") and the connection closes: the call is over.
  void EndCall(const std::string& result);
  // Half-closes fd and keeps reading it a moment, so that what was said to it arrives (a close
  // with unread data would reset the connection instead).
  void Close(int fd);
  void FinishClosing();
  void Event(const std::string& text);

  ModemSimulator& sim_;
  int server_;
  CallListenerOptions options_;
  int caller_ = -1;
  TelnetCodec telnet_;
  std::string to_caller_;  // the program's output since the last turn
  bool answered_ = false;
  int hangups_before_ = 0;  // the modem's hang-ups when the call came
  int rings_ = 0;
  Clock::time_point next_ring_;
  std::vector<std::pair<int, Clock::time_point>> closing_;  // connections and when to give up
};
