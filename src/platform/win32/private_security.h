// The access list of what the program makes for itself on Windows.
#pragma once

namespace platform {

// A security descriptor that gives the running user and the system full
// access, inherited by what is made inside, and inherits nothing from
// above. Free it with LocalFree. False when none could be built.
bool PrivateSecurityDescriptor(void** descriptor);

// True when the SID `ownerSid` is the running user, or the Administrators
// group while this process runs elevated (the owner Windows gives what such
// a process creates).
bool OwnerIsCurrentUser(void* ownerSid);

}  // namespace platform
