// A Hayes-compatible modem simulated on the master side of a pseudo-terminal.
//
// The program under test opens the slave side as its serial port. In command state the
// simulator echoes what it is sent (unless echo is off) and answers each "AT..." line: "OK"
// to AT, ATZ, ATH0 and every other AT command; ATA with the configured connect line (or
// silence) after which it is on line. On line, what the DTE sends goes to the caller and what
// the caller types goes to the DTE, until "+++" between two guard times of silence returns
// it to command state with "OK", as real modems do. Ring() sends a RING line, Says() any other
// line (caller ID between rings); DropCarrier() closes the master during a call, which the
// DTE sees as a hang-up; Unplug() closes it for good. An answer to ATA that is not a CONNECT
// ("NO CARRIER", "BUSY") leaves the modem in command state.
//
// The modem is off hook from ATA (or a call on line before the program) until it hangs up:
// "ATH0" or "ATZ" (also in command state after "+++"), a DTR drop, an answer that did not
// connect, or the caller's own hang-up. Whoever carries the call to the caller watches
// off_hook() and hangups() to tell the caller when the call has ended.
//
// A dial, "ATD" and the number, takes the line off hook; the answer (scripted per dial, see
// ModemOptions::dial_results) comes after a while: a CONNECT puts the modem on line, any
// other answer hangs up. A byte from the DTE while it dials aborts the dial with "NO CARRIER",
// as on a real modem.
//
// DTR: a pseudo-terminal has no modem control lines, so the simulator reads DTR where the
// terminal interface keeps it: an output speed of 0 (B0) is DTR low, as on a serial port, and
// the last close of the port by a program with HUPCL set drops DTR too (the simulator counts
// the port's opens and closes with inotify). A modem set to &D2 or &D3 (the default; AT&Dn
// sets it, ATZ restores the default) hangs up a call when DTR drops and stays in
// command state; with &D1 it goes to command state and keeps the call; with &D0 it ignores
// DTR. While DTR is low, commands get no answer.
//
// On a real line (see LineControl) the carrier is the modem's side of the port being open:
// the simulator closes it to hang up and opens it again for the next exchange, and DTR comes
// from the line control instead of the terminal settings.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The control side of a real line whose far end the simulated modem holds.
class LineControl {
 public:
  virtual ~LineControl() = default;
  // Opens the modem's side of the line (the DTE sees the carrier rise). A descriptor, or -1.
  virtual int Open() = 0;
  // A descriptor that turns readable when DTR may have changed, or -1.
  virtual int dtr_fd() const = 0;
  // DTR's changes since the last call, oldest first (true: raised).
  virtual std::vector<bool> DtrChanges() = 0;
  // What the DTE sent that this side did not get because it was closed (side_closed tells
  // whether it is closed now). Called often, open or closed.
  virtual std::string LostWhileClosed(bool side_closed) {
    (void)side_closed;
    return "";
  }
};

struct ModemOptions {
  bool echo = true;
  std::string connect_line = "CONNECT 33600";  // empty: ATA gets no answer at all; only a
                                               // CONNECT puts the modem on line
  int guard_ms = 1000;                         // silence around "+++"
  int dtr = 2;                                 // &D setting after ATZ: 0 ignores DTR
  // Answers to ATD, one per dial in order ("BUSY", "NO ANSWER", "CONNECT 28800"; "": none at
  // all); once they are used up, a dial gets connect_line. Each comes dial_ms after the dial.
  std::vector<std::string> dial_results;
  int dial_ms = 500;
};

class ModemSimulator {
 public:
  using Clock = std::chrono::steady_clock;

  ModemSimulator(int master_fd, ModemOptions options);
  ~ModemSimulator();

  // Waits up to timeout_ms for bytes from the DTE and handles them; also completes a pending
  // escape once its guard time has passed. Returns false once the line is gone.
  bool Poll(int timeout_ms);

  void Ring();
  // The modem sends bytes of its own to the DTE, such as a caller-ID line between rings.
  void Says(const std::string& bytes);
  // On line without a ring: a call that was connected before the program started.
  void GoOnline();
  // Bytes the caller sends (only while on line).
  void CallerSends(const std::string& bytes);
  // Closes the master: the DTE sees the carrier drop. With renew_line set, the modem then
  // continues in command state on the master it returns (the DTE opens the port again).
  // Without a call (the caller gives up while it rings) nothing reaches the DTE.
  void DropCarrier();
  // The modem goes away (a USB modem pulled out): the master closes for good, the DTE's port
  // reads end of file.
  void Unplug();
  std::function<int()> renew_line;

  // Plays the modem on a real line: fd_ is the modem's side, opened by control. After a
  // hang-up the side stays closed (no carrier) for reopen_ms, and for as long as DTR is low.
  void UseLineControl(LineControl* control, int reopen_ms);
  // Carrier drops: by the caller, by DTR, by ATH.
  int carrier_drops() const { return carrier_drops_; }
  // DTR drops seen (a pulse counts once).
  int dtr_drops() const { return dtr_drops_; }

  bool online() const { return online_; }
  // The modem holds the line (from ATA until a hang-up); calls it has hung up or lost so far.
  bool off_hook() const { return off_hook_; }
  int hangups() const { return hangups_; }
  // DTR is low now; calls hung up because DTR dropped.
  bool dtr_low() const { return dtr_low_; }
  int dtr_hangups() const { return dtr_hangups_; }
  bool line_open() const { return fd_ >= 0; }
  // The modem's side of the line, for a measurement that reads and writes it directly while
  // the modem is on line and nothing polls it.
  int line_fd() const { return fd_; }
  // Everything the DTE sent while on line: what the caller's screen showed.
  const std::string& caller_saw() const { return caller_saw_; }
  // Starts caller_saw() afresh (a long-running line keeps no call's screen).
  void ForgetCallerSaw() { caller_saw_.clear(); }
  // Every command line the modem received in command state, in order.
  const std::string& commands() const { return commands_; }
  // The numbers dialled, in order: what followed ATD, without a leading T or P.
  const std::vector<std::string>& dialled() const { return dialled_; }
  // The answer to the next dial that has none from the options or an earlier call yet.
  void AddDialResult(const std::string& result) { options_.dial_results.push_back(result); }
  // A dial waits for its answer.
  bool dialling() const { return dialling_; }
  // Called with data-mode bytes from the DTE, as they arrive (for relaying to a person).
  std::function<void(const char*, size_t)> on_caller_data;
  // Called on every modem event for a transcript ("<- ATZ", "-> OK").
  std::function<void(const std::string&)> on_event;

 private:
  void FromDte(char c, Clock::time_point now);
  void CommandLine(const std::string& line);
  void ToDte(const std::string& bytes);
  void Event(const std::string& text);
  void WatchLine();
  void StopWatching();
  // Looks at DTR: with drops false only for a rise.
  void CheckDtr(bool drops);
  void DtrDropped(const std::string& why);
  // DTR changes from the line control; a closed side that is due opens again.
  void FollowLineControl();
  void CloseRealLine(const std::string& why);
  void OnHook(const std::string& why);
  void Dial(const std::string& rest);
  // Gives a dial's answer once it is due.
  void FinishDial();

  int fd_;
  int probe_fd_ = -1;    // the port's slave side, for reading its settings
  int inotify_fd_ = -1;  // opens and closes of the port
  int opens_ = 0;
  bool dtr_low_ = false;
  int dtr_mode_ = 2;
  int dtr_hangups_ = 0;
  ModemOptions options_;
  bool online_ = false;
  bool off_hook_ = false;
  int hangups_ = 0;
  std::string line_;
  std::string caller_saw_;
  std::string commands_;
  Clock::time_point last_rx_;
  int plus_count_ = 0;
  Clock::time_point plus_at_;
  LineControl* control_ = nullptr;
  int reopen_ms_ = 0;
  Clock::time_point closed_at_;
  int carrier_drops_ = 0;
  int dtr_drops_ = 0;
  std::vector<std::string> dialled_;
  size_t dial_results_used_ = 0;
  bool dialling_ = false;
  std::string dial_answer_;
  Clock::time_point dial_due_;
};

// Opens a pseudo-terminal whose slave is raw (so nothing is echoed before the program under
// test opens it). Returns the master fd and fills slave_path, or -1. The caller keeps the
// slave open through *slave_fd so the line survives the program's close and reopen.
int OpenModemLine(std::string* slave_path, int* slave_fd);

// The simulated modem's port under a fixed name: a symbolic link to the current
// pseudo-terminal. A dropped carrier tears a pseudo-terminal down; Renew makes a new one and
// points the link at it, so the program can open the port again by name.
class ModemLink {
 public:
  explicit ModemLink(std::string link) : link_(std::move(link)) {}
  ~ModemLink();
  // A new pseudo-terminal behind the link. Returns its master, or -1.
  int Renew();
  const std::string& link() const { return link_; }

 private:
  std::string link_;
  int slave_ = -1;
};
