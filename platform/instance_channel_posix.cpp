// Linux side of the running copy's channel: a Unix socket in the user's private lock folder
// (0700, owned by the user), so that no other user can connect to it or put one in its place.
// Every wait on it is bounded: a stopped copy or a silent client never holds anybody for good.
#include "platform.h"
#include "posix_lock_directory.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point After(int milliseconds) { return Clock::now() + std::chrono::milliseconds(milliseconds); }

// Waits until the socket is ready for the events, or the deadline has passed (false). A wait
// that ran out never ends before the deadline: the caller tells a copy that did not answer in
// time from one that closed by the clock, and a wait cut a fraction short would take a stopped
// copy for one that is ending, and start a second copy beside it.
bool WaitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd ready = {fd, events, 0};
    const int got = poll(&ready, 1, static_cast<int>(left < INT_MAX ? left : INT_MAX));
    if (got > 0) return true;
    if (got < 0 && errno != EINTR) return false;
  }
}

bool WriteAll(int fd, const std::string& bytes, Clock::time_point deadline) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t written = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written > 0) {
      at += static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitReady(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool ReadExactly(int fd, std::size_t size, std::string* bytes, Clock::time_point deadline) {
  bytes->assign(size, '\0');
  for (std::size_t at = 0; at < size;) {
    const ssize_t got = recv(fd, &(*bytes)[at], size - at, MSG_DONTWAIT);
    if (got > 0) {
      at += static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitReady(fd, POLLIN, deadline)) return false;
    } else {
      return false;  // the other end closed, or an error
    }
  }
  return true;
}

// A connection with the deadline of its reads, as the shared message reader asks for it.
struct TimedSocket {
  int fd;
  Clock::time_point deadline;
};

bool ReadFromSocket(void* raw, std::size_t size, std::string* bytes) {
  const TimedSocket* socket = static_cast<const TimedSocket*>(raw);
  return ReadExactly(socket->fd, size, bytes, socket->deadline);
}

bool SameUser(int fd) {
  struct ucred peer = {};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

// Where the channel's socket lives: the private folder, held open, and the socket's file name
// there (after the hash of the application's exact name).
struct ChannelPlace {
  int folder = -1;
  std::string folderPath;
  std::string file;
};

bool FindChannelPlace(const char* name, ChannelPlace* place) {
  place->folderPath = PrivateLockDirectory();
  if (place->folderPath.empty()) return false;
  place->folder = open(place->folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  place->file = ChannelKey(name) + ".channel";
  return place->folder >= 0;
}

// An address that always fits: the socket's full path when it is short enough, else the same
// file reached through the folder's open descriptor, whose path is short whatever the folder's.
bool AddressOf(const ChannelPlace& place, const std::string& file, sockaddr_un* address, std::string* problem) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::string path = place.folderPath + "/" + file;
  if (path.size() >= sizeof address->sun_path) {
    const std::string viaDescriptor = "/proc/self/fd/" + std::to_string(place.folder);
    struct stat info;
    if (stat(viaDescriptor.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      *problem = "the path of its socket " + path + " is too long for a socket address, and /proc is not there";
      return false;
    }
    path = viaDescriptor + "/" + file;
  }
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

struct InstanceChannel {
  int fd = -1;
  ChannelPlace place;
  std::atomic<bool> open{true};
  std::atomic<int> clients{0};
  DeliverArguments deliver = nullptr;
  void* context = nullptr;
};

namespace {

// More clients at once than this are told the copy is busy, so a flood cannot exhaust threads.
constexpr int kClientLimit = 64;
constexpr int kAnswerWriteMilliseconds = 5000;

struct Client {
  InstanceChannel* channel;
  int fd;
};

// One client on a thread of its own: its message read within the bound, then its answer.
void Serve(void* raw) {
  Client* client = static_cast<Client*>(raw);
  TimedSocket socket{client->fd, After(kChannelReadMilliseconds)};
  const ChannelAnswer answer = ServeHandOver(ReadFromSocket, &socket, client->channel->deliver, client->channel->context);
  WriteAll(client->fd, EncodeChannelAnswer(answer), After(kAnswerWriteMilliseconds));
  close(client->fd);
  --client->channel->clients;
  delete client;
}

// The channel's own thread: accepts each client of this user's and serves it on its own thread.
void Listen(void* raw) {
  InstanceChannel* channel = static_cast<InstanceChannel*>(raw);
  for (;;) {
    const int fd = accept4(channel->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (!channel->open) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory for a moment: the clients wait in the queue meanwhile.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        PauseMilliseconds(100);
        continue;
      }
      return;
    }
    if (!SameUser(fd)) {
      close(fd);
      continue;
    }
    auto* client = new Client{channel, fd};
    if (++channel->clients > kClientLimit || !StartDetachedThread(Serve, client)) {
      WriteAll(fd, EncodeChannelAnswer(ChannelAnswer{ChannelReply::kBusy, ""}), After(kAnswerWriteMilliseconds));
      close(fd);
      --channel->clients;
      delete client;
    }
  }
}

// The sentence of a start that cannot hand its arguments over.
std::string CannotHandOver(const char* name, const std::string& why) {
  return std::string("can't hand the arguments to the running copy of ") + name + ": " + why;
}

}  // namespace

HandOver HandOverArguments(const char* name, const std::string& workingDirectory,
                           const std::vector<std::string>& arguments, int waitMilliseconds, std::string* said) {
  const Clock::time_point deadline = After(waitMilliseconds);
  ChannelPlace place;
  sockaddr_un address;
  std::string problem;
  const bool found = FindChannelPlace(name, &place) && AddressOf(place, place.file, &address, &problem);
  const int fd = found ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  if (fd < 0) {
    if (place.folder >= 0) close(place.folder);
    return HandOver::kNoCopy;
  }
  // A copy that is stopped lets its queue of connections fill: even the connection is bounded.
  timeval bound = {waitMilliseconds / 1000, (waitMilliseconds % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  const int connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int error = errno;
  close(place.folder);
  if (connected != 0) {
    close(fd);
    // A killed copy's socket refuses (the next copy to listen replaces it): nobody listens.
    if (error != EAGAIN && error != EINPROGRESS && error != ETIMEDOUT) return HandOver::kNoCopy;
    *said = NoAnswerSentence(name, waitMilliseconds);
    return HandOver::kNotTaken;
  }
  // Only a socket of this user's, in this user's own folder, is spoken to.
  if (!SameUser(fd)) {
    close(fd);
    return HandOver::kNoCopy;
  }
  std::string tooLarge;
  const std::string message = EncodeHandOver(workingDirectory, arguments, &tooLarge);
  if (message.empty()) {
    close(fd);
    *said = CannotHandOver(name, tooLarge);
    return HandOver::kNotTaken;
  }
  // The answer may come before the whole message went (a copy that refuses it): read it anyway.
  WriteAll(fd, message, deadline);
  TimedSocket socket{fd, deadline};
  ChannelAnswer answer;
  const bool answered = ReadChannelAnswer(ReadFromSocket, &socket, &answer);
  close(fd);
  if (!answered && Clock::now() >= deadline) {
    *said = NoAnswerSentence(name, waitMilliseconds);
    return HandOver::kNotTaken;
  }
  return TakeChannelAnswer(answered, answer, name, said);
}

InstanceChannel* ListenForInstances(const char* name, DeliverArguments deliver, void* context, std::string* problem) {
  ChannelPlace place;
  if (!FindChannelPlace(name, &place)) {
    *problem = "there is no private folder for its channel";
    if (place.folder >= 0) close(place.folder);
    return nullptr;
  }
  // Made and listening under a name of its own first, then moved over the channel's name in
  // one step: a start never finds a socket there that does not listen yet, and a killed
  // copy's socket is replaced, never removed by whoever finds it.
  const std::string fresh = place.file + "." + std::to_string(getpid()) + ".new";
  sockaddr_un address;
  const int fd = AddressOf(place, fresh, &address, problem) ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  if (fd < 0) {
    if (problem->empty()) *problem = std::strerror(errno);
    close(place.folder);
    return nullptr;
  }
  unlinkat(place.folder, fresh.c_str(), 0);  // a killed copy's with this process id
  const mode_t old = umask(0077);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  umask(old);
  if (!bound || listen(fd, 64) != 0 || renameat(place.folder, fresh.c_str(), place.folder, place.file.c_str()) != 0) {
    *problem = std::strerror(errno);
    if (bound) unlinkat(place.folder, fresh.c_str(), 0);
    close(fd);
    close(place.folder);
    return nullptr;
  }
  auto* channel = new InstanceChannel;
  channel->fd = fd;
  channel->place = place;
  channel->deliver = deliver;
  channel->context = context;
  if (!StartDetachedThread(Listen, channel)) {
    *problem = "its thread cannot start";
    close(fd);
    close(place.folder);
    delete channel;
    return nullptr;
  }
  return channel;
}

void CloseInstanceChannel(InstanceChannel* channel) {
  if (channel == nullptr || !channel->open.exchange(false)) return;
  // Later starts are refused a connection and run by themselves; the socket's name stays for
  // the next copy to replace, since it may be that copy's by now.
  shutdown(channel->fd, SHUT_RDWR);
}

void BringWindowsToFront() {}
