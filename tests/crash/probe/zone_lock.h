// For the probe's "zonelock" mode: a fault while another thread holds the
// C library's time-zone lock, which the crash path must never need.
#pragma once

// Starts a thread that takes the lock and keeps it: it reads new zone rules
// from a FIFO (in the current directory) that nobody writes. True once the
// thread had time to block there; false where the C library has no such
// lock to hold.
bool HoldTimeZoneLock();
