// Windows side of the running copy's channel: a named pipe whose name holds the user's SID,
// made only by the running copy (the first instance of the name, open to this user alone); a
// start checks that the copy at the other end runs as the same user before it says anything.
#include "platform.h"
#include "win32_text.h"

#include <aclapi.h>
#include <sddl.h>

#include <atomic>

namespace {

// The process's user as a SID string ("S-1-5-21-..."); empty when it cannot be told.
std::wstring UserSidOf(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return L"";
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  std::wstring text;
  if (size != 0 && GetTokenInformation(token, TokenUser, &buffer[0], size, &size)) {
    wchar_t* sid = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(&buffer[0])->User.Sid, &sid)) {
      text = sid;
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}

std::wstring PipeName(const char* name, const std::wstring& user) {
  return L"\\\\.\\pipe\\carton-" + user + L"-" + Wide(name);
}

bool WriteAll(HANDLE pipe, const std::string& bytes) {
  DWORD written = 0;
  return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

bool ReadExactly(HANDLE pipe, std::size_t size, std::string* bytes) {
  bytes->assign(size, '\0');
  for (std::size_t at = 0; at < size;) {
    DWORD got = 0;
    if (!ReadFile(pipe, &(*bytes)[at], static_cast<DWORD>(size - at), &got, nullptr) || got == 0) return false;
    at += got;
  }
  return true;
}

// The channel's reads, as the shared message reader asks for them.
bool ReadFromPipe(void* pipe, std::size_t size, std::string* bytes) {
  return ReadExactly(static_cast<HANDLE>(pipe), size, bytes);
}

bool ReadMessage(HANDLE pipe, std::vector<std::string>* arguments) {
  return ReadChannelMessage(ReadFromPipe, pipe, arguments);
}

BOOL CALLBACK RaiseWindow(HWND window, LPARAM found) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != GetCurrentProcessId() || !IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr) {
    return TRUE;
  }
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
  *reinterpret_cast<bool*>(found) = true;
  return FALSE;
}

}  // namespace

struct InstanceChannel {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  std::wstring name;
  std::atomic<bool> open{true};
  DeliverArguments deliver = nullptr;
  void* context = nullptr;
};

namespace {

// The channel's own thread: one client at a time, each answered with k (taken) or n.
void Listen(void* raw) {
  InstanceChannel* channel = static_cast<InstanceChannel*>(raw);
  while (channel->open) {
    const bool connected = ConnectNamedPipe(channel->pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    if (!channel->open) break;
    std::vector<std::string> arguments;
    bool taken = false;
    if (connected && ReadMessage(channel->pipe, &arguments)) {
      taken = channel->open && channel->deliver(channel->context, arguments);
    }
    if (connected) {
      WriteAll(channel->pipe, taken ? "k" : "n");
      FlushFileBuffers(channel->pipe);
    }
    DisconnectNamedPipe(channel->pipe);
  }
  CloseHandle(channel->pipe);
}

}  // namespace

HandOver HandOverArguments(const char* name, const std::vector<std::string>& arguments) {
  const std::wstring user = UserSidOf(GetCurrentProcess());
  if (user.empty()) return HandOver::kNoCopy;
  const std::wstring pipeName = PipeName(name, user);
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 5 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
    pipe = CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe == INVALID_HANDLE_VALUE && GetLastError() != ERROR_PIPE_BUSY) return HandOver::kNoCopy;
    if (pipe == INVALID_HANDLE_VALUE) WaitNamedPipeW(pipeName.c_str(), 2000);
  }
  if (pipe == INVALID_HANDLE_VALUE) return HandOver::kRefused;
  // The copy at the other end must be this user's: nobody else may take the name and listen.
  ULONG server = 0;
  HANDLE process = GetNamedPipeServerProcessId(pipe, &server)
                       ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server)
                       : nullptr;
  const bool ours = process != nullptr && UserSidOf(process) == user;
  if (process != nullptr) CloseHandle(process);
  if (!ours) {
    CloseHandle(pipe);
    return HandOver::kNoCopy;
  }
  AllowSetForegroundWindow(server);  // the running copy may come to the front
  DWORD mode = PIPE_READMODE_BYTE;
  SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  std::string answer;
  const bool sent = WriteAll(pipe, EncodeChannelMessage(arguments)) && ReadExactly(pipe, 1, &answer);
  CloseHandle(pipe);
  if (!sent) return HandOver::kRefused;
  return answer == "k" ? HandOver::kDelivered : HandOver::kRefused;
}

InstanceChannel* ListenForInstances(const char* name, DeliverArguments deliver, void* context, std::string* problem) {
  const std::wstring user = UserSidOf(GetCurrentProcess());
  if (user.empty()) {
    *problem = "the user's identity cannot be read";
    return nullptr;
  }
  // This user alone, full access; nobody else may even connect.
  const std::wstring sddl = L"D:P(A;;GA;;;" + user + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    *problem = WindowsErrorText(GetLastError());
    return nullptr;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  auto* channel = new InstanceChannel;
  channel->name = PipeName(name, user);
  channel->pipe = CreateNamedPipeW(channel->name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                   65536, 65536, 0, &attributes);
  LocalFree(descriptor);
  if (channel->pipe == INVALID_HANDLE_VALUE) {
    *problem = WindowsErrorText(GetLastError());
    delete channel;
    return nullptr;
  }
  channel->deliver = deliver;
  channel->context = context;
  if (!StartDetachedThread(Listen, channel)) {
    *problem = "its thread cannot start";
    CloseHandle(channel->pipe);
    delete channel;
    return nullptr;
  }
  return channel;
}

void CloseInstanceChannel(InstanceChannel* channel) {
  if (channel == nullptr || !channel->open.exchange(false)) return;
  // Wakes the listener, which then lets go of the name.
  HANDLE wake = CreateFileW(channel->name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (wake != INVALID_HANDLE_VALUE) CloseHandle(wake);
}

void BringWindowsToFront() {
  bool found = false;
  EnumWindows(RaiseWindow, reinterpret_cast<LPARAM>(&found));
}
