// A private folder on Windows: a real directory (not a link or junction)
// whose owner is the running user, or the Administrators group when this
// process runs elevated (the owner Windows gives what such a process
// creates). Who may write into it is its access list's matter: the folders
// the program makes get one that admits the user and the system alone.
#include "platform/directory_owner.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "log/text.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/win32/private_security.h"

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

// The running user's SID, as the bytes of a SID.
std::vector<BYTE> CurrentUserSid() {
  TokenHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return {};
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  std::vector<BYTE> copy(GetLengthSid(sid));
  if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
  return copy;
}

// Frees a security descriptor made by ConvertStringSecurityDescriptor...
class LocalDescriptor {
 public:
  LocalDescriptor() = default;
  ~LocalDescriptor() { LocalFree(descriptor_); }
  LocalDescriptor(const LocalDescriptor&) = delete;
  LocalDescriptor& operator=(const LocalDescriptor&) = delete;
  PSECURITY_DESCRIPTOR* out() { return &descriptor_; }
  PSECURITY_DESCRIPTOR get() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

}  // namespace

bool OwnerIsCurrentUser(void* ownerSid) {
  PSID owner = static_cast<PSID>(ownerSid);
  std::vector<BYTE> user = CurrentUserSid();
  if (!user.empty() && EqualSid(owner, user.data())) return true;
  if (!IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) return false;
  BOOL member = FALSE;
  return CheckTokenMembership(nullptr, owner, &member) && member;
}

bool IsPrivateDirectory(const std::wstring& path) {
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

namespace {

// The running user's SID as text ("S-1-5-..."); empty when unknown.
std::wstring CurrentUserSidText() {
  std::vector<BYTE> user = CurrentUserSid();
  if (user.empty()) return {};
  LPWSTR sidText = nullptr;
  if (!ConvertSidToStringSidW(user.data(), &sidText)) return {};
  std::wstring text = sidText;
  LocalFree(sidText);
  return text;
}

bool DescriptorFromSddl(const std::wstring& sddl, void** descriptor) {
  return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, descriptor, nullptr) !=
         FALSE;
}

}  // namespace

bool PrivateSecurityDescriptor(void** descriptor) {
  std::wstring sid = CurrentUserSidText();
  return !sid.empty() && DescriptorFromSddl(L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)", descriptor);
}

bool PrivateObjectSecurityDescriptor(void** descriptor) {
  std::wstring sid = CurrentUserSidText();
  return !sid.empty() && DescriptorFromSddl(L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")(A;;GA;;;SY)", descriptor);
}

bool CreatePrivateDirectory(const std::wstring& path) {
  LocalDescriptor descriptor;
  if (!PrivateSecurityDescriptor(descriptor.out())) return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  return CreateDirectoryW(path.c_str(), &attributes) != FALSE;
}

bool CreatePrivateDirectory(const std::string& utf8Path) { return CreatePrivateDirectory(ToWide(utf8Path)); }

// %TEMP% is the user's own on Windows; the fallback is the user's local
// application-data folder.
std::wstring PrivateFallbackFolder() { return LocalAppDataFolder(); }

}  // namespace platform
