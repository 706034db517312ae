// RADIUS servers for the end-to-end tests, on 127.0.0.1 only: a real FreeRADIUS started from
// the configuration in tests/radius/raddb, and a tiny fake that answers each request with
// bytes a test crafts.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

// A free UDP port on 127.0.0.1 (free when asked; the caller binds it soon after).
int FreeUdpPort();

// Writes dir/radiusclient.conf (and dir/servers, mode 0600, with the secret) for servers on
// 127.0.0.1 at auth_port and acct_port, with a one-second timeout and one retry. Returns
// the configuration's path.
std::string WriteRadcliConfig(const TempDir& dir, int auth_port, int acct_port,
                              const std::string& secret = "veldan-test-secret");

class FreeRadiusServer {
 public:
  // 1 when Debian's freeradius is installed.
  static bool Installed();
  explicit FreeRadiusServer(const TempDir& dir);
  ~FreeRadiusServer();
  // Starts it and waits until it answers (up to 20 s). False when it did not come up.
  bool Start();
  void Stop();
  int auth_port() const { return auth_port_; }
  int acct_port() const { return acct_port_; }
  // The accounting detail file, and the server's own output.
  std::string Detail() const;
  std::string Output() const;

 private:
  const TempDir& dir_;
  pid_t pid_ = -1;
  int auth_port_ = 0;
  int acct_port_ = 0;
};

// Answers every datagram on 127.0.0.1 with craft(request), until destroyed. An empty answer
// sends nothing.
class FakeRadiusServer {
 public:
  using Craft = std::function<std::string(const std::string& request)>;
  explicit FakeRadiusServer(Craft craft);
  ~FakeRadiusServer();
  int port() const { return port_; }
  int requests() const { return requests_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  Craft craft_;
  std::thread thread_;
};

// A reply to request with the given code and attributes, its length field and Response
// Authenticator made right for secret (MD5 of code, id, length, request authenticator,
// attributes, secret).
std::string RadiusReply(const std::string& request, int code, const std::string& attributes,
                        const std::string& secret = "veldan-test-secret");

// The same reply with a Message-Authenticator first among its attributes, made right for
// secret (HMAC-MD5 over the reply with the request's authenticator in its header), as a
// server that follows RFC 3579 sends it.
std::string RadiusSignedReply(const std::string& request, int code, const std::string& attributes,
                              const std::string& secret = "veldan-test-secret");

// One attribute: type, length, value.
std::string RadiusAttribute(int type, const std::string& value);
