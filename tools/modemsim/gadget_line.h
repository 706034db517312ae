// The modem's end of a USB modem line: the gadget side of the kernel's ACM function.
//
// A Linux USB gadget with an ACM function gives a serial port on each end of one USB cable:
// /dev/ttyGS0 on the gadget (the modem) and /dev/ttyACM0 on the host, served by cdc-acm, the
// driver of USB modems. The host sees DCD and DSR high while the gadget side is open and low
// while it is closed, so opening the side raises the carrier and closing it drops it. DTR
// and RTS travel to the gadget as USB SET_CONTROL_LINE_STATE requests, which the tty on this
// side cannot report; the ACM function logs each one to the kernel log when its debug output
// is on ("acm ttyGS0 req21.22 v0003": bit 0 DTR, bit 1 RTS), and that is where DTR is read.
#pragma once

#include <string>
#include <vector>

#include "tools/modemsim/modem_simulator.h"

class GadgetLine : public LineControl {
 public:
  // device: the gadget tty ("/dev/ttyGS0"); kernel_log: where the requests are logged
  // ("/dev/kmsg", read from its end).
  GadgetLine(std::string device, const std::string& kernel_log);
  ~GadgetLine() override;
  GadgetLine(const GadgetLine&) = delete;
  GadgetLine& operator=(const GadgetLine&) = delete;

  // False when the kernel log cannot be read (no DTR then).
  bool watching() const { return log_fd_ >= 0; }
  // Raw, close-on-exec (a child that inherited it would hold the carrier up), non-blocking.
  int Open() override;
  int dtr_fd() const override { return log_fd_; }
  std::vector<bool> DtrChanges() override;

 private:
  std::string device_;
  std::string tag_;  // "acm ttyGS0 req21.22 v"
  int log_fd_ = -1;
};

// The DTR bit of one kernel log record, or -1 when the record is not a control-line request
// for the port named in tag ("acm ttyGS0 req21.22 v").
int DtrInLogRecord(const std::string& record, const std::string& tag);
