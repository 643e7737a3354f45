/*
 * Keeps one process per name with a file lock and passes the command lines of later starts to it
 * over a Unix-domain socket. Start alternates between trying the lock and sending the line until
 * one works or the time is up. In the first instance a connection goes from AcceptAll through
 * ReadFrom to Deliver, which queues the line in FWaiting for the receiver. That side is driven by
 * Qt notifiers, timers and queued calls, so it needs a running event loop.
 */
#include "platform/uSingleInstance.h"

#include <QCryptographicHash>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "core/uFiles.h"

namespace {

// A handed-over line: the magic, its length (32 bits, little-endian), the bytes.
constexpr char Magic[4] = {'S', 'N', 'V', '1'};
constexpr std::size_t HeaderSize = 8;
// A second start that connected but stalls is dropped after this.
constexpr int StalledConnectionMs = 10000;

std::string ErrnoText(int Code) { return std::error_code(Code, std::generic_category()).message(); }

std::string WithoutTrailingSlash(std::string Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  return Path;
}

// Creates the folder with mode 0700, or accepts an existing one only when
// it is a real folder (not a link) of this user, which it then makes 0700.
bool PrepareFolder(const std::string& Folder, std::string& Error) {
  // With a trailing slash, lstat would follow a symbolic link and describe the folder behind it,
  // so the slash goes before the checks.
  const std::string Path = WithoutTrailingSlash(Folder);
  // Creating first and looking only on EEXIST leaves no gap between a check and the creation. Only
  // the last part of the path is created; a missing parent is an error.
  if (::mkdir(Path.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) {
    Error = "Cannot create the folder " + Path + ": " + ErrnoText(errno);
    return false;
  }
  struct stat St {};
  if (::lstat(Path.c_str(), &St) != 0) {
    Error = "Cannot read the folder " + Path + ": " + ErrnoText(errno);
    return false;
  }
  if (!S_ISDIR(St.st_mode) || St.st_uid != ::geteuid()) {
    Error = "The folder " + Path + " is not a folder of this user";
    return false;
  }
  // 077 covers the rights of group and others: 0755 & 077 is 055, so chmod runs, while 0700 gives
  // 0 and is left alone.
  if ((St.st_mode & 077) != 0 && ::chmod(Path.c_str(), 0700) != 0) {
    Error = "Cannot make the folder " + Path + " private: " + ErrnoText(errno);
    return false;
  }
  return true;
}

bool SocketAddress(const std::string& Path, sockaddr_un& Address, std::string& Error) {
  Address = {};
  Address.sun_family = AF_UNIX;
  // The >= keeps room for the terminating zero, which memcpy copies along with the path.
  if (Path.size() >= sizeof Address.sun_path) {
    Error = "The socket path " + Path + " is too long";
    return false;
  }
  std::memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
  return true;
}

// Writes the low byte first on any machine: 300 (0x12C) becomes the bytes 2C 01 00 00.
// SendToInstance has limited the length by then, so four bytes are enough.
std::string Header(std::size_t Length) {
  std::string H(Magic, sizeof Magic);
  for (int I = 0; I < 4; ++I) H += static_cast<char>((Length >> (8 * I)) & 0xFF);
  return H;
}

// Needs at least HeaderSize bytes in Data. It works from the highest byte down: 2C 01 00 00 gives
// 0, 0, 1, then 1 * 256 + 44 = 300. Without the unsigned cast, bytes from 0x80 up could turn
// negative and spoil the sum.
std::size_t LengthOf(const std::string& Data) {
  std::size_t Length = 0;
  for (int I = 3; I >= 0; --I) Length = (Length << 8) | static_cast<unsigned char>(Data[4 + I]);
  return Length;
}

}  // namespace

std::string InstanceName(const std::string& ExePath) { return LongPathName(ExePath); }

std::string InstanceFolder(const std::string& InternalName) {
  // The runtime folder only when it is what it promises: this user's own,
  // private folder (a login without a session manager may name a missing one).
  const char* Runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat St {};
  if (Runtime && Runtime[0] == '/' && ::stat(Runtime, &St) == 0 && S_ISDIR(St.st_mode) &&
      St.st_uid == ::geteuid() && (St.st_mode & 077) == 0)
    return IncludeTrailingSlash(Runtime) + InternalName + "/";
  // The user id keeps users apart in the shared temp folder; PrepareFolder later refuses a folder
  // there that belongs to someone else.
  return SystemTempFolder + InternalName + "-" + std::to_string(::geteuid()) + "/";
}

bool PeerIsUser(int Fd, uid_t Uid) {
  ucred Credentials {};
  socklen_t Size = sizeof Credentials;
  if (::getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &Credentials, &Size) != 0 || Size != sizeof Credentials)
    return false;
  return Credentials.uid == Uid;
}

// True means that the kernel took all bytes. No answer is read, so the first instance may still
// drop the line.
bool SendToInstance(const std::string& SocketPath, const std::string& Line, int TimeoutMs, std::string& Error) {
  if (Line.size() > MaxForwardedLine) {
    Error = "The command line is too long to hand over";
    return false;
  }
  sockaddr_un Address;
  if (!SocketAddress(SocketPath, Address, Error)) return false;
  const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) {
    Error = "Cannot create a socket: " + ErrnoText(errno);
    return false;
  }
  // Connect and every write wait at most the time-out (a full backlog, a
  // first instance that does not read).
  timeval Tv {};
  // 2500 ms becomes 2 s and 500000 us. Zero in both would mean no time limit; Start passes at
  // least 100 ms.
  Tv.tv_sec = TimeoutMs / 1000;
  Tv.tv_usec = (TimeoutMs % 1000) * 1000;
  ::setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &Tv, sizeof Tv);
  bool Ok = ::connect(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == 0;
  if (!Ok) Error = "Cannot connect to " + SocketPath + ": " + ErrnoText(errno);
  const std::string Message = Header(Line.size()) + Line;
  std::size_t Done = 0;
  while (Ok && Done < Message.size()) {
    // MSG_NOSIGNAL turns a closed peer into the error EPIPE instead of a SIGPIPE, which would end
    // the process by default. One send may take only part of the message, so Done marks where the
    // next begins.
    const ssize_t N = ::send(Fd, Message.data() + Done, Message.size() - Done, MSG_NOSIGNAL);
    if (N > 0) {
      Done += static_cast<std::size_t>(N);
    } else if (N < 0 && errno == EINTR) {
      continue;
    } else {
      Error = "Cannot hand the command line over: " + ErrnoText(N < 0 ? errno : EPIPE);
      Ok = false;
    }
  }
  ::close(Fd);
  return Ok;
}

// One accepted connection whose line is still arriving. Destroying it neither closes Fd nor stops
// the notifier and timer, so it has to go through Drop.
struct TInstanceGuard::TConnection {
  std::uint64_t Id = 0;
  int Fd = -1;
  QSocketNotifier* Notifier = nullptr;
  QTimer* Timer = nullptr;
  std::string Data;
};

TInstanceGuard::TInstanceGuard(std::string Folder, const std::string& Name, QObject* Parent)
    : QObject(Parent), FFolder(IncludeTrailingSlash(std::move(Folder))) {
  // The first 16 hex digits give file names of fixed length without slashes, whatever Name
  // contains, and leave room within the limited socket path.
  const QByteArray Hash = QCryptographicHash::hash(QByteArray::fromStdString(Name), QCryptographicHash::Sha256);
  const std::string Base = FFolder + Hash.toHex().left(16).toStdString();
  FLockPath = Base + ".lock";
  FSocketPath = Base + ".socket";
}

TInstanceGuard::~TInstanceGuard() {
  StopListening();
  // The lock goes last, so a new first instance never finds our socket.
  if (FLockFd >= 0) ::close(FLockFd);
}

bool TInstanceGuard::TryLock() {
  for (;;) {
    // The kernel frees the lock when the process ends, even if killed, so a lock file left on disk
    // blocks nobody.
    if (::flock(FLockFd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

TInstanceGuard::TRole TInstanceGuard::Start(const std::string& Line, int HandOverMs) {
  FError.clear();
  if (!PrepareFolder(FFolder, FError)) return irUnguarded;
  // O_CLOEXEC keeps programs started from here from inheriting the descriptor and holding the lock
  // after this process has ended. The file is never deleted: otherwise two processes could each
  // lock a different file under the same path.
  FLockFd = ::open(FLockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (FLockFd < 0) {
    FError = "Cannot open the lock file " + FLockPath + ": " + ErrnoText(errno);
    return irUnguarded;
  }
  using Clock = std::chrono::steady_clock;
  const auto Deadline = Clock::now() + std::chrono::milliseconds(HandOverMs);
  for (;;) {
    // The lock decides; a socket alone proves nothing (it may be left over).
    if (TryLock()) {
      Listen();
      return irFirst;
    }
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    std::string Error;
    // The lower limit still gives a real try when time is short: with 50 ms left, 100 is passed,
    // so the wait can run a little past the deadline.
    if (SendToInstance(FSocketPath, Line, static_cast<int>(std::max<long long>(Left, 100)), Error))
      return irSecond;
    // The first instance is not listening yet, or it is ending.
    if (Clock::now() >= Deadline) {
      FError = Error;
      return irNotHandedOver;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool TInstanceGuard::Listen() {
  sockaddr_un Address;
  if (!SocketAddress(FSocketPath, Address, FError)) return false;
  const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (Fd < 0) {
    FError = "Cannot create a socket: " + ErrnoText(errno);
    return false;
  }
  // Nobody else holds the lock, so a socket found here was left by a process
  // that was killed.
  ::unlink(FSocketPath.c_str());
  // Until listen is called connections are refused, so the socket file already has mode 0600 when
  // the first one can succeed.
  if (::bind(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0 ||
      ::chmod(FSocketPath.c_str(), 0600) != 0 || ::listen(Fd, SOMAXCONN) != 0) {
    FError = "Cannot listen on " + FSocketPath + ": " + ErrnoText(errno);
    ::close(Fd);
    ::unlink(FSocketPath.c_str());
    return false;
  }
  FListenFd = Fd;
  FListenNotifier = new QSocketNotifier(static_cast<qintptr>(Fd), QSocketNotifier::Read, this);
  connect(FListenNotifier, &QSocketNotifier::activated, this, [this] { AcceptAll(); });
  return true;
}

void TInstanceGuard::AcceptAll() {
  static std::uint64_t NextId = 1;
  // FListenFd is read again each round because the callbacks run below may call StopListening.
  while (FListenFd >= 0) {
    const int Fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (Fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN: all taken; anything else waits for the next wake-up
    }
    if (!PeerIsUser(Fd, ::geteuid())) {
      ucred Peer {};
      socklen_t Size = sizeof Peer;
      ::getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &Peer, &Size);
      ::close(Fd);
      if (OnRefused) OnRefused("Refused a command line from user id " + std::to_string(Peer.uid));
      continue;
    }
    auto C = std::make_unique<TConnection>();
    C->Id = NextId++;
    C->Fd = Fd;
    C->Notifier = new QSocketNotifier(static_cast<qintptr>(Fd), QSocketNotifier::Read, this);
    C->Timer = new QTimer(this);
    C->Timer->setSingleShot(true);
    const std::uint64_t Id = C->Id;
    // The slots look the connection up by number because Drop may have freed it before they run.
    // Ids are not reused, unlike addresses and descriptors.
    auto Find = [this, Id]() -> TConnection* {
      for (auto& P : FConnections)
        if (P->Id == Id) return P.get();
      return nullptr;
    };
    connect(C->Notifier, &QSocketNotifier::activated, this, [this, Find] {
      if (TConnection* Found = Find()) ReadFrom(Found);
    });
    connect(C->Timer, &QTimer::timeout, this, [this, Find] {
      TConnection* Found = Find();
      if (!Found) return;
      Drop(Found);
      if (OnRefused) OnRefused("A second start did not finish handing over its command line");
    });
    C->Timer->start(StalledConnectionMs);
    // Stored before the first read, since ReadFrom may finish with the connection at once and Drop
    // finds it only in this list.
    FConnections.push_back(std::move(C));
    ReadFrom(FConnections.back().get());  // often everything is there already
  }
}

// Reads until nothing more is waiting, the line is complete or the message is refused. Drop frees
// C, so each path that calls it returns without touching C again. A partial message stays in Data
// for the next wake-up.
void TInstanceGuard::ReadFrom(TConnection* C) {
  char Buffer[65536];
  for (;;) {
    const ssize_t N = ::read(C->Fd, Buffer, sizeof Buffer);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // Zero means the peer closed early. The normal close after a full line is not seen here,
    // because the complete line has already ended the loop below.
    if (N <= 0) {
      Drop(C);
      if (OnRefused) OnRefused("The command line of a second start stopped short");
      return;
    }
    C->Data.append(Buffer, static_cast<std::size_t>(N));
    if (C->Data.size() < HeaderSize) continue;
    // Checked as soon as the header is there, so an excessive length is refused before its bytes
    // pile up in Data.
    if (std::memcmp(C->Data.data(), Magic, sizeof Magic) != 0 || LengthOf(C->Data) > MaxForwardedLine) {
      Drop(C);
      if (OnRefused) OnRefused("Refused a message that is no command line of a second start");
      return;
    }
    const std::size_t Length = LengthOf(C->Data);
    // A line of 5 bytes is complete at 13; an empty one at 8, and it is delivered as an empty
    // string.
    if (C->Data.size() >= HeaderSize + Length) {
      std::string Line = C->Data.substr(HeaderSize, Length);
      Drop(C);
      Deliver(std::move(Line));
      return;
    }
  }
}

// The notifier is switched off before the descriptor closes, because the system may give the same
// number to the next connection.
void TInstanceGuard::Drop(TConnection* C) {
  for (auto It = FConnections.begin(); It != FConnections.end(); ++It) {
    if (It->get() != C) continue;
    // Called from their own signals: disabled now, deleted by the loop.
    C->Notifier->setEnabled(false);
    C->Notifier->deleteLater();
    C->Timer->stop();
    C->Timer->deleteLater();
    ::close(C->Fd);
    FConnections.erase(It);
    return;
  }
}

void TInstanceGuard::Deliver(std::string Line) {
  FWaiting.push_back(std::move(Line));
  if (FReceiver) DeliverWaiting();
}


void TInstanceGuard::DeliverWaiting() {
  // From the event loop, never from inside the caller: the receiver may show
  // dialogs, and lines keep their order.
  if (FDeliveryQueued) return;
  FDeliveryQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Reset before any receiver runs, so a line arriving while one shows a dialog can queue a
        // call of its own.
        FDeliveryQueued = false;
        while (!FWaiting.empty() && FReceiver) {
          // Taken off the queue before the call, so a nested delivery cannot hand out the same
          // line twice.
          std::string Line = std::move(FWaiting.front());
          FWaiting.pop_front();
          // A copy: the receiver may end listening, which drops FReceiver.
          const auto Receiver = FReceiver;
          Receiver(Line);
        }
      },
      Qt::QueuedConnection);
}

void TInstanceGuard::SetReceiver(std::function<void(const std::string& Line)> Receiver) {
  FReceiver = std::move(Receiver);
  if (FReceiver && !FWaiting.empty()) DeliverWaiting();
}

void TInstanceGuard::StopListening() {
  // With no receiver and no lines, a delivery that is already queued finds nothing to do.
  FReceiver = nullptr;
  FWaiting.clear();
  while (!FConnections.empty()) Drop(FConnections.front().get());
  // A repeated call ends here, such as the destructor's after an explicit one. So does a guard
  // that never listened, which keeps a second start from removing the first instance's socket.
  if (FListenFd < 0) return;
  FListenNotifier->setEnabled(false);
  FListenNotifier->deleteLater();
  FListenNotifier = nullptr;
  ::close(FListenFd);
  FListenFd = -1;
  ::unlink(FSocketPath.c_str());
}
