// The two questions put to a caller: the login name and, when the caller's user-list entry
// holds one, the password.
#pragma once

#include <string>

// Asks "Login:" until a non-blank answer comes, at most six times, each with LTIM seconds.
// Returns 0 with LoginName set, or -1 (a prompt could not be sent, a read ended without CR,
// six blank answers, out of memory). With APPP configured, the start of a PPP frame at a
// prompt also returns 0, with PppAtLogin set and LoginName absent; nothing of it is echoed.
int GetLoginCode();

// Asks "Password:" once, answering each typed byte with ".", when UserPassword is present.
// Returns 0 when none is needed or the typed one matches, -1 when the prompt or the reading
// failed, -2 (after logging S) when it is wrong. A "{CRYPT}" entry is checked with libcrypt
// (see password_hash.h). The comparison takes the same time wherever the texts differ.
int CheckPassword();

// The size of a typed password's buffer.
inline constexpr int kPasswordSize = 64;

// Sends "\r\nPassword: " and reads the answer into typed (kPasswordSize bytes), answering
// each typed byte with ".". Returns 0, or -1 when the prompt or the reading failed.
int AskPassword(char* typed);

// Sends "\r\n", the text (already fit for the caller's terminal) and a space, then reads
// the answer into typed (kPasswordSize bytes) as AskPassword does, within seconds. Returns
// 0, -3 when the time ran out, or -1 when the prompt or the reading failed.
int AskChallengeAnswer(const std::string& text, char* typed, long long seconds);

// 1 when a and b hold the same bytes. Its time depends only on the lengths, never on where
// the texts differ.
int SecretsEqual(const char* a, const char* b);
