// Linux side of the running copy's channel: a Unix socket in the user's private lock folder
// (0700, owned by the user), so that no other user can connect to it or put one in its place.
#include "platform.h"
#include "posix_lock_directory.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// The socket's path, or empty when the lock folder cannot be had or the path is too long.
bool ChannelAddress(const char* name, sockaddr_un* address, std::string* path) {
  const std::string folder = PrivateLockDirectory();
  if (folder.empty()) return false;
  *path = folder + "/" + name + ".channel";
  if (path->size() >= sizeof address->sun_path) return false;
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path->c_str(), path->size() + 1);
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t written = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (written <= 0) return false;
    at += static_cast<std::size_t>(written);
  }
  return true;
}

bool ReadExactly(int fd, std::size_t size, std::string* bytes) {
  bytes->assign(size, '\0');
  for (std::size_t at = 0; at < size;) {
    const ssize_t got = recv(fd, &(*bytes)[at], size - at, 0);
    if (got <= 0) return false;
    at += static_cast<std::size_t>(got);
  }
  return true;
}

// The channel's reads, as the shared message reader asks for them.
bool ReadFromSocket(void* fd, std::size_t size, std::string* bytes) {
  return ReadExactly(static_cast<int>(reinterpret_cast<intptr_t>(fd)), size, bytes);
}

bool ReadMessage(int fd, std::vector<std::string>* arguments) {
  return ReadChannelMessage(ReadFromSocket, reinterpret_cast<void*>(static_cast<intptr_t>(fd)), arguments);
}

}  // namespace

struct InstanceChannel {
  int fd = -1;
  std::string path;
  std::atomic<bool> open{true};
  DeliverArguments deliver = nullptr;
  void* context = nullptr;
};

namespace {

// The channel's own thread: one connection at a time, each answered with k (taken) or n.
void Listen(void* raw) {
  InstanceChannel* channel = static_cast<InstanceChannel*>(raw);
  for (;;) {
    const int client = accept4(channel->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (!channel->open) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    struct ucred peer = {};
    socklen_t size = sizeof peer;
    std::vector<std::string> arguments;
    const bool same = getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
    bool taken = false;
    if (same && ReadMessage(client, &arguments)) taken = channel->open && channel->deliver(channel->context, arguments);
    WriteAll(client, taken ? "k" : "n");
    close(client);
  }
}

}  // namespace

HandOver HandOverArguments(const char* name, const std::vector<std::string>& arguments) {
  sockaddr_un address;
  std::string path;
  if (!ChannelAddress(name, &address, &path)) return HandOver::kNoCopy;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HandOver::kNoCopy;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    // A copy that was killed left its socket: nobody listens there any more.
    if (error == ECONNREFUSED) unlink(path.c_str());
    return HandOver::kNoCopy;
  }
  // Only a socket of this user's, in this user's own folder, is spoken to.
  struct ucred peer = {};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
    close(fd);
    return HandOver::kNoCopy;
  }
  std::string answer;
  const bool sent = WriteAll(fd, EncodeChannelMessage(arguments)) && ReadExactly(fd, 1, &answer);
  close(fd);
  if (!sent) return HandOver::kRefused;
  return answer == "k" ? HandOver::kDelivered : HandOver::kRefused;
}

InstanceChannel* ListenForInstances(const char* name, DeliverArguments deliver, void* context, std::string* problem) {
  sockaddr_un address;
  std::string path;
  if (!ChannelAddress(name, &address, &path)) {
    *problem = "there is no private folder for its channel, or its path is too long";
    return nullptr;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *problem = std::strerror(errno);
    return nullptr;
  }
  unlink(path.c_str());  // a killed copy's: the guard says that no copy listens now
  const mode_t old = umask(0077);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  umask(old);
  if (!bound || listen(fd, 16) != 0) {
    *problem = std::strerror(errno);
    close(fd);
    return nullptr;
  }
  auto* channel = new InstanceChannel;
  channel->fd = fd;
  channel->path = path;
  channel->deliver = deliver;
  channel->context = context;
  if (!StartDetachedThread(Listen, channel)) {
    *problem = "its thread cannot start";
    close(fd);
    delete channel;
    return nullptr;
  }
  return channel;
}

void CloseInstanceChannel(InstanceChannel* channel) {
  if (channel == nullptr || !channel->open.exchange(false)) return;
  unlink(channel->path.c_str());
  shutdown(channel->fd, SHUT_RDWR);
}

void BringWindowsToFront() {}
