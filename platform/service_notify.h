// Telling the service manager how the line is doing.
//
// Under systemd with Type=notify, NOTIFY_SOCKET names a datagram socket that takes
// newline-separated assignments: "READY=1" ends the start-up, "STATUS=..." is the one-line
// state that `systemctl status` shows, "STOPPING=1" announces a stop. Without NOTIFY_SOCKET
// nothing is sent. Every send is best effort: a manager that is gone never stops a call.
#pragma once

// Takes NOTIFY_SOCKET from the environment and removes it there, so that the link programs,
// which are not the service's main process, do not talk to the manager in our name. Call
// once at start-up.
void InitServiceNotify();

// Names the socket directly (tests); null or empty: none.
void SetNotifySocket(const char* path);

// Sends assignments (for example "READY=1\nSTATUS=waiting for a call") when a socket is
// known. Returns 0 when sent or when there is no socket, -1 when the send failed.
int NotifyService(const char* assignments);

// Sends "STATUS=" and the formatted text, its control bytes shown as "?" so that a text of
// the caller's cannot add assignments of its own. Same result as NotifyService.
int NotifyStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Start-up is over: "READY=1" with the status text, made safe as by NotifyStatus.
int NotifyReady(const char* status);
