// Windows side of the running copy's channel: a named pipe whose name holds the user's SID and
// a hash of the application's exact name, made only by the running copy (the first instance of
// the name, open to this user alone); a start checks that the copy at the other end runs as the
// same user before it says anything. Each client gets an instance of its own, and every wait on
// the pipe is bounded: a stopped copy or a silent client never holds anybody for good.
#include "platform.h"
#include "win32_text.h"

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point After(int milliseconds) { return Clock::now() + std::chrono::milliseconds(milliseconds); }

// Rounded up, so that a wait of that length does not end before the deadline.
DWORD MillisecondsLeft(Clock::time_point deadline) {
  const Clock::time_point now = Clock::now();
  if (now >= deadline) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return left < INFINITE ? static_cast<DWORD>(left) : INFINITE - 1;
}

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

// The name for people (cut short, pipe names are bounded), then the hash that tells apart
// names Windows would take for one.
std::wstring PipeName(const char* name, const std::wstring& user) {
  return L"\\\\.\\pipe\\carton-" + user + L"-" + Wide(std::string(name).substr(0, 64).c_str()) + L"-" +
         Wide(ChannelKey(name).c_str());
}

// One end of a pipe opened for overlapped use, with the deadline of its reads and writes.
struct TimedPipe {
  HANDLE pipe;
  HANDLE event;
  Clock::time_point deadline;
};

// Waits for an overlapped operation until the deadline; past it, the operation is cancelled.
// A wait that ran out never ends before the deadline (the system's timer may end it a tick
// early): the caller tells a copy that did not answer in time from one that closed by the clock.
bool FinishIo(const TimedPipe& end, OVERLAPPED* io, BOOL started, DWORD* done) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  if (!started) {
    DWORD waited;
    do {
      waited = WaitForSingleObject(end.event, MillisecondsLeft(end.deadline));
    } while (waited == WAIT_TIMEOUT && MillisecondsLeft(end.deadline) > 0);
    if (waited != WAIT_OBJECT_0) {
      CancelIoEx(end.pipe, io);
      GetOverlappedResult(end.pipe, io, done, TRUE);
      return false;
    }
  }
  return GetOverlappedResult(end.pipe, io, done, FALSE) != FALSE;
}

bool WriteAll(const TimedPipe& end, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    OVERLAPPED io = {};
    io.hEvent = end.event;
    DWORD written = 0;
    const BOOL started = WriteFile(end.pipe, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), nullptr, &io);
    if (!FinishIo(end, &io, started, &written) || written == 0) return false;
    at += written;
  }
  return true;
}

bool ReadExactly(const TimedPipe& end, std::size_t size, std::string* bytes) {
  bytes->assign(size, '\0');
  for (std::size_t at = 0; at < size;) {
    OVERLAPPED io = {};
    io.hEvent = end.event;
    DWORD got = 0;
    const BOOL started = ReadFile(end.pipe, &(*bytes)[at], static_cast<DWORD>(size - at), nullptr, &io);
    if (!FinishIo(end, &io, started, &got) || got == 0) return false;
    at += got;
  }
  return true;
}

// The channel's reads, as the shared message reader asks for them.
bool ReadFromPipe(void* end, std::size_t size, std::string* bytes) {
  return ReadExactly(*static_cast<const TimedPipe*>(end), size, bytes);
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
  std::wstring name;
  PSECURITY_DESCRIPTOR descriptor = nullptr;  // every instance's: this user alone
  HANDLE firstPipe = INVALID_HANDLE_VALUE;
  std::atomic<bool> open{true};
  std::atomic<int> clients{0};
  DeliverArguments deliver = nullptr;
  void* context = nullptr;
};

namespace {

// More clients at once than this are told the copy is busy, so a flood cannot exhaust threads.
constexpr int kClientLimit = 64;
constexpr int kAnswerWriteMilliseconds = 5000;

HANDLE NewInstance(InstanceChannel* channel, bool first) {
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, channel->descriptor, FALSE};
  return CreateNamedPipeW(channel->name.c_str(),
                          PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                          PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, &attributes);
}

struct Client {
  InstanceChannel* channel;
  HANDLE pipe;
};

// Answers a client and lets its instance go once the client has read the answer (a
// disconnected pipe drops what its client has not read), within the bound.
void AnswerAndLetGo(const TimedPipe& end, const ChannelAnswer& answer) {
  if (WriteAll(end, EncodeChannelAnswer(answer))) {
    std::string rest;
    ReadExactly(end, 1, &rest);  // ends when the client closes its end
  }
  DisconnectNamedPipe(end.pipe);
  CloseHandle(end.pipe);
}

// One client on a thread of its own: its message read within the bound, then its answer.
void Serve(void* raw) {
  Client* client = static_cast<Client*>(raw);
  TimedPipe end{client->pipe, CreateEventW(nullptr, TRUE, FALSE, nullptr), After(kChannelReadMilliseconds)};
  ChannelAnswer answer{ChannelReply::kBusy, ""};
  if (end.event != nullptr) answer = ServeHandOver(ReadFromPipe, &end, client->channel->deliver, client->channel->context);
  end.deadline = After(kAnswerWriteMilliseconds);
  if (end.event != nullptr) {
    AnswerAndLetGo(end, answer);
    CloseHandle(end.event);
  } else {
    DisconnectNamedPipe(end.pipe);
    CloseHandle(end.pipe);
  }
  --client->channel->clients;
  delete client;
}

// Waits for the next client on a listening instance; false when none came.
bool AwaitClient(HANDLE pipe, HANDLE event) {
  OVERLAPPED io = {};
  io.hEvent = event;
  if (ConnectNamedPipe(pipe, &io)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_PIPE_CONNECTED) return true;
  if (error != ERROR_IO_PENDING) return false;
  WaitForSingleObject(event, INFINITE);
  DWORD unused = 0;
  return GetOverlappedResult(pipe, &io, &unused, FALSE) != FALSE;
}

// The channel's own thread: an instance listens, each client goes to a thread of its own with
// the instance it connected to, and a new instance listens.
void Listen(void* raw) {
  InstanceChannel* channel = static_cast<InstanceChannel*>(raw);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE pipe = channel->firstPipe;
  while (channel->open && event != nullptr) {
    if (pipe == INVALID_HANDLE_VALUE) pipe = NewInstance(channel, false);
    if (pipe == INVALID_HANDLE_VALUE) break;
    const bool connected = AwaitClient(pipe, event);
    if (!channel->open) break;
    if (!connected) {
      DisconnectNamedPipe(pipe);  // a client that left at once: the instance listens again
      Sleep(10);
      continue;
    }
    auto* client = new Client{channel, pipe};
    pipe = INVALID_HANDLE_VALUE;
    if (++channel->clients > kClientLimit || !StartDetachedThread(Serve, client)) {
      AnswerAndLetGo(TimedPipe{client->pipe, event, After(kAnswerWriteMilliseconds)}, ChannelAnswer{ChannelReply::kBusy, ""});
      --channel->clients;
      delete client;
    }
  }
  if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  if (event != nullptr) CloseHandle(event);
}

// Opens the running copy's pipe, waiting while every instance is taken, up to the deadline.
// INVALID_HANDLE_VALUE with *busy false when no copy listens.
HANDLE OpenPipe(const std::wstring& pipeName, Clock::time_point deadline, bool* busy) {
  *busy = false;
  for (;;) {
    HANDLE pipe = CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) return pipe;
    const DWORD left = MillisecondsLeft(deadline);
    if (left == 0) {
      *busy = true;
      return INVALID_HANDLE_VALUE;
    }
    if (!WaitNamedPipeW(pipeName.c_str(), left < 250 ? left : 250) && GetLastError() != ERROR_SEM_TIMEOUT) {
      Sleep(20);
    }
  }
}

// The copy at the other end must be this user's: nobody else may take the name and listen.
bool ServedByUser(HANDLE pipe, const std::wstring& user) {
  ULONG server = 0;
  HANDLE process = GetNamedPipeServerProcessId(pipe, &server)
                       ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server)
                       : nullptr;
  const bool ours = process != nullptr && UserSidOf(process) == user;
  if (process != nullptr) CloseHandle(process);
  if (ours) AllowSetForegroundWindow(server);  // the running copy may come to the front
  return ours;
}

}  // namespace

HandOver HandOverArguments(const char* name, const std::string& workingDirectory,
                           const std::vector<std::string>& arguments, int waitMilliseconds, std::string* said) {
  const Clock::time_point deadline = After(waitMilliseconds);
  const std::wstring user = UserSidOf(GetCurrentProcess());
  if (user.empty()) return HandOver::kNoCopy;
  bool busy = false;
  HANDLE pipe = OpenPipe(PipeName(name, user), deadline, &busy);
  if (pipe == INVALID_HANDLE_VALUE) {
    if (!busy) return HandOver::kNoCopy;
    *said = NoAnswerSentence(name, waitMilliseconds);
    return HandOver::kNotTaken;
  }
  if (!ServedByUser(pipe, user)) {
    CloseHandle(pipe);
    return HandOver::kNoCopy;
  }
  std::string tooLarge;
  const std::string message = EncodeHandOver(workingDirectory, arguments, &tooLarge);
  if (message.empty()) {
    CloseHandle(pipe);
    *said = std::string("can't hand the arguments to the running copy of ") + name + ": " + tooLarge;
    return HandOver::kNotTaken;
  }
  TimedPipe end{pipe, CreateEventW(nullptr, TRUE, FALSE, nullptr), deadline};
  ChannelAnswer answer;
  bool answered = false;
  if (end.event != nullptr) {
    // The answer may come before the whole message went (a copy that refuses it): read it anyway.
    WriteAll(end, message);
    answered = ReadChannelAnswer(ReadFromPipe, &end, &answer);
    CloseHandle(end.event);
  }
  CloseHandle(pipe);
  if (!answered && Clock::now() >= deadline) {
    *said = NoAnswerSentence(name, waitMilliseconds);
    return HandOver::kNotTaken;
  }
  return TakeChannelAnswer(answered, answer, name, said);
}

InstanceChannel* ListenForInstances(const char* name, DeliverArguments deliver, void* context, std::string* problem) {
  const std::wstring user = UserSidOf(GetCurrentProcess());
  if (user.empty()) {
    *problem = "the user's identity cannot be read";
    return nullptr;
  }
  // This user alone, full access; nobody else may even connect.
  const std::wstring sddl = L"D:P(A;;GA;;;" + user + L")";
  auto* channel = new InstanceChannel;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &channel->descriptor,
                                                            nullptr)) {
    *problem = WindowsErrorText(GetLastError());
    delete channel;
    return nullptr;
  }
  channel->name = PipeName(name, user);
  channel->firstPipe = NewInstance(channel, true);
  if (channel->firstPipe == INVALID_HANDLE_VALUE) {
    *problem = WindowsErrorText(GetLastError());
    LocalFree(channel->descriptor);
    delete channel;
    return nullptr;
  }
  channel->deliver = deliver;
  channel->context = context;
  if (!StartDetachedThread(Listen, channel)) {
    *problem = "its thread cannot start";
    CloseHandle(channel->firstPipe);
    LocalFree(channel->descriptor);
    delete channel;
    return nullptr;
  }
  return channel;
}

void CloseInstanceChannel(InstanceChannel* channel) {
  if (channel == nullptr || !channel->open.exchange(false)) return;
  // Wakes the listener, which then lets go of its listening instance.
  HANDLE wake = CreateFileW(channel->name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (wake != INVALID_HANDLE_VALUE) CloseHandle(wake);
}

void BringWindowsToFront() {
  bool found = false;
  EnumWindows(RaiseWindow, reinterpret_cast<LPARAM>(&found));
}
