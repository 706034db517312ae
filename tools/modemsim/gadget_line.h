// The modem's end of a USB modem line: the gadget side of the kernel's ACM function.
//
// A Linux USB gadget with an ACM function gives a serial port on each end of one USB cable:
// /dev/ttyGS0 on the gadget (the modem) and /dev/ttyACM0 on the host, served by cdc-acm, the
// driver of USB modems. The host sees DCD and DSR high while the gadget side is open and low
// while it is closed, so opening the side raises the carrier and closing it drops it. DTR
// and RTS travel to the gadget as USB SET_CONTROL_LINE_STATE requests, which the tty on this
// side cannot report; the ACM function logs each one to the kernel log when its debug output
// is on ("acm ttyGS0 req21.22 v0003": bit 0 DTR, bit 1 RTS), and that is where DTR is read.
//
// While the gadget side is closed, the gadget drops what the host sends into the reads it had
// queued (and then takes nothing until it opens again). The USB monitor's text interface
// (usbmon) shows every bulk transfer from the host with its first bytes, so the modem still
// hears what the DTE said meanwhile, as a modem on hook does.
#pragma once

#include <string>
#include <vector>

#include "tools/modemsim/modem_simulator.h"

class GadgetLine : public LineControl {
 public:
  // device: the gadget tty ("/dev/ttyGS0"); kernel_log: where the requests are logged
  // ("/dev/kmsg", read from its end).
  GadgetLine(std::string device, const std::string& kernel_log,
             const std::string& usb_monitor = "/sys/kernel/debug/usb/usbmon/0u");
  ~GadgetLine() override;
  GadgetLine(const GadgetLine&) = delete;
  GadgetLine& operator=(const GadgetLine&) = delete;

  // False when the kernel log cannot be read (no DTR then).
  bool watching() const { return log_fd_ >= 0; }
  // Raw, close-on-exec (a child that inherited it would hold the carrier up), non-blocking.
  int Open() override;
  int dtr_fd() const override { return log_fd_; }
  std::vector<bool> DtrChanges() override;
  // The data of the host's bulk transfers that completed while this side was closed.
  std::string LostWhileClosed(bool side_closed) override;

 private:
  std::string device_;
  std::string tag_;  // "acm ttyGS0 req21.22 v"
  int log_fd_ = -1;
  int monitor_fd_ = -1;
  std::string monitor_text_;                  // an event line not read whole yet
  std::vector<std::pair<std::string, std::string>> sent_;  // URB tag, data: submitted, not completed
};

// The bytes of a usbmon text event that submits host-to-device bulk data ("... S Bo:1:002:2
// -115 3 = 41545a"), with *tag its URB tag; false for any other event. A completion of such a
// transfer ("... C Bo:1:002:2 0 3 >") gives true with *completed set and no bytes.
bool BulkOutInMonitorLine(const std::string& line, std::string* tag, bool* completed, std::string* bytes);

// The DTR bit of one kernel log record, or -1 when the record is not a control-line request
// for the port named in tag ("acm ttyGS0 req21.22 v").
int DtrInLogRecord(const std::string& record, const std::string& tag);
