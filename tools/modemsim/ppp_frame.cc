/*
 * Builds and takes apart PPP frames in HDLC-like framing. PppFrame appends the complemented
 * checksum to the contents and escapes the result between two flags; SplitPppFrames undoes the
 * escaping and judges each run by putting contents and checksum through the same PppFcs16. An
 * unfinished frame travels from one SplitPppFrames call to the next in *rest, which the caller
 * keeps.
 */
#include "tools/modemsim/ppp_frame.h"

#include <cstdio>

namespace {

constexpr char kFlag = 0x7e;
constexpr char kEscape = 0x7d;

}  // namespace

uint16_t PppFcs16(const std::string& bytes) {
  uint16_t fcs = 0xffff;
  for (unsigned char b : bytes) {
    fcs ^= b;
    // Bits go in low end first, so the register shifts right and 0x8408 is the polynomial 0x1021
    // with its bits reversed.
    for (int i = 0; i < 8; ++i) fcs = (fcs & 1) ? static_cast<uint16_t>((fcs >> 1) ^ 0x8408) : fcs >> 1;
  }
  return fcs;
}

std::string PppFrame(const std::string& contents, bool escape_control) {
  uint16_t fcs = PppFcs16(contents) ^ 0xffff;
  std::string data = contents;
  data += static_cast<char>(fcs & 0xff);
  data += static_cast<char>(fcs >> 8);
  std::string out(1, kFlag);
  for (size_t i = 0; i < data.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(data[i]);
    bool escape = b < 0x20 || b == 0x7e || b == 0x7d;
    if (i == 1 && !escape_control) escape = false;
    if (escape) {
      out += kEscape;
      out += static_cast<char>(b ^ 0x20);
    } else {
      out += static_cast<char>(b);
    }
  }
  return out + kFlag;
}

std::string LcpConfigureRequest(int id, uint32_t magic) {
  // The length 0x14 counts from the code byte 0x01: a header of 4 bytes and options of 6, 6, 2 and
  // 2 make 20.
  std::string c = {'\xff', '\x03', '\xc0', '\x21', '\x01', static_cast<char>(id), '\x00', '\x14'};
  c += std::string("\x02\x06\x00\x00\x00\x00", 6);  // async control character map: 0
  c += std::string("\x05\x06", 2);                  // magic number
  for (int shift = 24; shift >= 0; shift -= 8) c += static_cast<char>((magic >> shift) & 0xff);
  c += std::string("\x07\x02\x08\x02", 4);  // protocol and address-and-control compression
  return c;
}

std::vector<ReceivedFrame> SplitPppFrames(const std::string& bytes, std::string* rest) {
  std::vector<ReceivedFrame> frames;
  // Kept still escaped, so an escape byte and its partner that arrive in two calls are joined
  // before decoding.
  std::string run = *rest;
  for (char c : bytes) {
    if (c != kFlag) {
      run += c;
      continue;
    }
    if (!run.empty()) {
      std::string data;
      for (size_t i = 0; i < run.size(); ++i) {
        if (run[i] == kEscape && i + 1 < run.size()) {
          data += static_cast<char>(run[++i] ^ 0x20);
        } else {
          data += run[i];
        }
      }
      ReceivedFrame f;
      f.good = data.size() >= 4 && PppFcs16(data) == kPppGoodFcs;
      f.contents = data.size() >= 2 ? data.substr(0, data.size() - 2) : data;
      frames.push_back(f);
    }
    run.clear();
  }
  *rest = run;
  return frames;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}
