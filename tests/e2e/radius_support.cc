/*
 * Runs a RADIUS peer on loopback, either as a child process or as a thread that answers from a
 * callback. Start picks ports, forks the server and polls its output file for the ready line;
 * Stop, which the destructor also calls, ends and reaps it. WriteRadcliConfig points a client at
 * the chosen ports. A callback can build its answer from RadiusAttribute strings wrapped by
 * RadiusReply or RadiusSignedReply.
 */
#include "tests/e2e/radius_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <nettle/hmac.h>
#include <nettle/md5.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {

constexpr char kFreeRadius[] = "/usr/sbin/freeradius";

// The port in the zeroed address is 0, so the kernel picks a free one and getsockname reads it
// back. On failure returns -1 and leaves *port alone; on success the caller owns the descriptor.
int BoundUdpSocket(int* port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

// Closing the socket gives the port up again, so another process can take it before the caller
// binds. Returns 0 when no socket could be bound.
int FreeUdpPort() {
  int port = 0;
  int fd = BoundUdpSocket(&port);
  if (fd >= 0) close(fd);
  return port;
}

// The servers file comes first because its path goes into the main configuration.
std::string WriteRadcliConfig(const TempDir& dir, int auth_port, int acct_port, const std::string& secret) {
  std::string servers = dir.Write("servers", "127.0.0.1 " + secret + "\n");
  chmod(servers.c_str(), 0600);
  return dir.Write("radiusclient.conf",
                   "authserver 127.0.0.1:" + std::to_string(auth_port) + "\n" +
                   "acctserver 127.0.0.1:" + std::to_string(acct_port) + "\n" +
                   "servers " + servers + "\n" +
                   "dictionary /etc/radcli/dictionary\n"
                   "radius_timeout 1\nradius_retries 1\n"
                   "nas-identifier veldan-test-line\n"
                   "bindaddr 127.0.0.1\n");
}

bool FreeRadiusServer::Installed() { return access(kFreeRadius, X_OK) == 0; }

FreeRadiusServer::FreeRadiusServer(const TempDir& dir) : dir_(dir) {}

FreeRadiusServer::~FreeRadiusServer() { Stop(); }

bool FreeRadiusServer::Start() {
  // Two ports that are free now, one after the other (the server binds both).
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    auth_port_ = FreeUdpPort();
    acct_port_ = FreeUdpPort();
    // The first probe socket is closed before the second opens, so both calls can return the same
    // port. Such a clash uses up one of the five attempts.
    if (auth_port_ == acct_port_) continue;
    std::string out = dir_.Path("radiusd.out");
    // Without this, the parent could read an earlier run's ready line before the child truncates
    // the file.
    unlink(out.c_str());
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      closefrom(3);
      // The command line names only the configuration directory; the work directory and ports
      // travel in the environment.
      setenv("VELDAN_RADIUS_DIR", dir_.path().c_str(), 1);
      setenv("VELDAN_RADIUS_PORT", std::to_string(auth_port_).c_str(), 1);
      setenv("VELDAN_RADIUS_ACCT_PORT", std::to_string(acct_port_).c_str(), 1);
      std::string raddb = std::string(VELDAN_SOURCE_DIR) + "/tests/radius/raddb";
      execl(kFreeRadius, kFreeRadius, "-X", "-d", raddb.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails. The parent's waitpid then sees the exit and moves on to the
      // next attempt.
      _exit(127);
    }
    // The limit is per attempt, so five slow attempts can take 100 seconds.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) break;  // it gave up (a port taken meanwhile)
      if (Output().find("Ready to process requests") != std::string::npos) {
        pid_ = pid;
        return true;
      }
      usleep(50000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return false;
}

void FreeRadiusServer::Stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  int status;
  for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(50000);
  // If the loop above already reaped the child, waitpid returns -1 here, not 0, and the kill is
  // skipped. Otherwise SIGKILL follows about 5 seconds (100 waits of 50 ms) after SIGTERM.
  if (waitpid(pid_, &status, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  // Makes a second Stop, such as the destructor's, do nothing.
  pid_ = -1;
}

std::string FreeRadiusServer::Detail() const { return dir_.Read("detail"); }
std::string FreeRadiusServer::Output() const { return dir_.Read("radiusd.out"); }

FakeRadiusServer::FakeRadiusServer(Craft craft) : craft_(std::move(craft)) {
  // Bound before the thread starts, so port() is valid once the constructor returns.
  fd_ = BoundUdpSocket(&port_);
  thread_ = std::thread([this] {
    while (!stop_) {
      struct pollfd p = {fd_, POLLIN, 0};
      // The 50 ms timeout lets the loop notice stop_ when no datagrams arrive.
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[8192];
      struct sockaddr_in from {};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      // Counted before craft_ runs on this thread, so requests left unanswered count too.
      ++requests_;
      std::string reply = craft_(std::string(buf, static_cast<size_t>(n)));
      if (!reply.empty()) sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  });
}

FakeRadiusServer::~FakeRadiusServer() {
  stop_ = true;
  // The join must precede the close, as the thread uses fd_ until it ends.
  thread_.join();
  close(fd_);
}

// The length byte counts itself and the type: a 16-byte value gives 18. Values over 253 bytes do
// not fit.
std::string RadiusAttribute(int type, const std::string& value) {
  return std::string(1, static_cast<char>(type)) + static_cast<char>(value.size() + 2) + value;
}

std::string RadiusReply(const std::string& request, int code, const std::string& attributes,
                        const std::string& secret) {
  // Header plus attributes, stored high byte first: 280 bytes of attributes make 300, stored as 1
  // and 44.
  size_t length = 20 + attributes.size();
  std::string reply(20, '\0');
  reply[0] = static_cast<char>(code);
  reply[1] = request.size() > 1 ? request[1] : 0;
  reply[2] = static_cast<char>((length >> 8) & 0xff);
  reply[3] = static_cast<char>(length & 0xff);
  // A request too short to hold an authenticator is treated as having 16 zero bytes there.
  std::string request_auth = request.size() >= 20 ? request.substr(4, 16) : std::string(16, '\0');
  std::string hashed = reply.substr(0, 4) + request_auth + attributes + secret;
  struct md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, hashed.size(), reinterpret_cast<const uint8_t*>(hashed.data()));
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&ctx, sizeof digest, digest);
  reply.replace(4, 16, reinterpret_cast<const char*>(digest), 16);
  return reply + attributes;
}

std::string RadiusSignedReply(const std::string& request, int code, const std::string& attributes,
                              const std::string& secret) {
  std::string with_ma = RadiusAttribute(80, std::string(16, '\0')) + attributes;
  // The HMAC covers the reply as sent, but with the request's authenticator in the header
  // and the Message-Authenticator's value zero.
  std::string unsigned_reply = RadiusReply(request, code, with_ma, secret);
  std::string request_auth = request.size() >= 20 ? request.substr(4, 16) : std::string(16, '\0');
  unsigned_reply.replace(4, 16, request_auth);
  struct hmac_md5_ctx ctx;
  hmac_md5_set_key(&ctx, secret.size(), reinterpret_cast<const uint8_t*>(secret.data()));
  hmac_md5_update(&ctx, unsigned_reply.size(), reinterpret_cast<const uint8_t*>(unsigned_reply.data()));
  uint8_t digest[MD5_DIGEST_SIZE];
  hmac_md5_digest(&ctx, sizeof digest, digest);
  // Offset 2 skips the type and length of the leading attribute. The reply is then rebuilt,
  // because its MD5 must cover the finished HMAC.
  with_ma.replace(2, 16, reinterpret_cast<const char*>(digest), 16);
  return RadiusReply(request, code, with_ma, secret);
}
