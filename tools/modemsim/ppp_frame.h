// PPP frames as they cross a serial line (HDLC-like framing): for the simulated caller whose
// dial-up client starts PPP at once, and for the stand-in PPP program that receives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The frame check sequence over bytes. Over a frame's contents and its own FCS (low byte
// first) it gives kPppGoodFcs.
uint16_t PppFcs16(const std::string& bytes);
constexpr uint16_t kPppGoodFcs = 0xf0b8;

// A frame as a peer sends it before the link is negotiated: a flag, then address, control
// and payload and the FCS with every control byte, flag and escape byte escaped, then a flag.
// With escape_control false, the control byte 0x03 goes out as it is (some clients do so).
std::string PppFrame(const std::string& contents, bool escape_control = true);

// What a PPP peer asks for first, as pppd sends it: an LCP Configure-Request with the given
// identifier, asking for a character map of 0, the magic number, and compressed protocol and
// address fields. The contents begin with the address 0xFF and control 0x03.
std::string LcpConfigureRequest(int id, uint32_t magic);

// Splits received bytes at flags into frames, each unescaped. A run after the last flag is
// not a frame yet and stays in *rest.
struct ReceivedFrame {
  std::string contents;  // without the FCS
  bool good = false;     // the FCS checks
};
std::vector<ReceivedFrame> SplitPppFrames(const std::string& bytes, std::string* rest);

// Lower-case hex of bytes, two digits each.
std::string Hex(const std::string& bytes);
