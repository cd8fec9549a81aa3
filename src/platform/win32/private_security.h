// The access list of what the program makes for itself on Windows.
#pragma once

namespace platform {

// A security descriptor that gives the running user and the system full
// access, inherited by what is made inside, and inherits nothing from
// above. Free it with LocalFree. False when none could be built.
bool PrivateSecurityDescriptor(void** descriptor);

// The same for a kernel object (a named mutex): full access for the user
// and the system, and the user as its owner, so that an owner check finds
// the user whatever the token's default owner is (the Administrators group
// when elevated; Wine gives such objects no owner at all).
bool PrivateObjectSecurityDescriptor(void** descriptor);

// True when the SID `ownerSid` is the running user, or the Administrators
// group while this process runs elevated (the owner Windows gives what such
// a process creates).
bool OwnerIsCurrentUser(void* ownerSid);

}  // namespace platform
