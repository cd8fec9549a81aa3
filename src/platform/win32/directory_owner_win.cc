// The folder must be a real directory (not a link or junction) whose owner
// is the running user, or the Administrators group when this process runs
// elevated (the owner Windows gives what an elevated process creates).
#include "platform/directory_owner.h"

#include <windows.h>
#include <aclapi.h>

#include <vector>

#include "platform/last_error.h"

namespace platform {
namespace {

class TokenHandle {
 public:
  TokenHandle() = default;
  ~TokenHandle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  TokenHandle(const TokenHandle&) = delete;
  TokenHandle& operator=(const TokenHandle&) = delete;
  HANDLE* out() { return &handle_; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

bool OwnerIsCurrentUser(PSID owner) {
  TokenHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return false;
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return false;
  if (EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid)) return true;
  if (!IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) return false;
  BOOL member = FALSE;
  return CheckTokenMembership(nullptr, owner, &member) && member;
}

}  // namespace

bool IsOwnDirectory(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD status = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                       nullptr, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) {
    SetLastError(status);
    return false;
  }
  const bool own = owner != nullptr && OwnerIsCurrentUser(owner);
  LocalFree(descriptor);
  if (!own) SetLastError(kErrorAccessDenied);
  return own;
}

}  // namespace platform
