// The record of a confirmed hang-up, by which the next run on the same line knows that its
// modem was left idle and in command state a moment ago.
//
// Every run resets the modem with a DTR pulse before it speaks to it, because it cannot know
// what the last user of the line left behind. When the run before it, on this same device,
// ended with a hang-up that the modem confirmed, and that was only seconds ago, the modem's
// state is known and the pulse only delays the line: the run goes straight to the modem's
// reset command instead. Any doubt keeps the pulse.
//
// The record is a small file, <device>.hangup, in /run/veldan (VELDAN_RUN_DIR names another
// folder; set and empty: no record at all). It holds the time of the hang-up on the clock
// since boot and the device's path with every symbolic link resolved.
#pragma once

// How old a record may be and still count.
constexpr long long kHangupRecordFreshMs = 5000;

// Notes that the modem on the port opened last (ComDevicePath) has just confirmed a hang-up
// and the port is closed. Failures are ignored: the next run then pulses DTR.
void NoteConfirmedHangup();

// 1 when the record says that the modem on the port opened last confirmed a hang-up at most
// kHangupRecordFreshMs ago; 0 for no record, an older one, one from the future, one for
// another device, or one that cannot be read or removed. The record is removed either way.
int TakeRecentHangup();
