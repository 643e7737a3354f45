// One running process per executable and user: a lock file decides which
// process is the first instance; the first listens on a Unix-domain socket
// beside it, and every later start hands its whole command line over that
// socket and ends. Lock and socket live in a private folder (mode 0700) and
// are named from a hash of the instance name, so copies of the program in
// other folders run independently.
#pragma once

#include <QObject>

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

// The instance name: the executable's real path (symbolic links resolved).
std::string InstanceName(const std::string& ExePath);
// The folder of lock and socket: $XDG_RUNTIME_DIR/<InternalName>/ when that
// runtime folder is this user's private folder, otherwise
// <temp>/<InternalName>-<uid>/.
std::string InstanceFolder(const std::string& InternalName);
// True when the peer of a connected Unix-domain socket runs as Uid
// (SO_PEERCRED); false also when the credentials cannot be read.
bool PeerIsUser(int Fd, uid_t Uid);

// The largest command line a first instance accepts.
inline constexpr std::size_t MaxForwardedLine = 16u << 20;

class TInstanceGuard : public QObject {
  Q_OBJECT
 public:
  enum TRole {
    irFirst,          // this process holds the lock; it listens unless Error says why not
    irSecond,         // another process holds the lock; the line was handed to it
    irUnguarded,      // no lock (Error says why): this process runs on without protection
    irNotHandedOver   // another process holds the lock but did not take the line (Error says why)
  };

  // Folder: the private folder (created with mode 0700 when missing; a
  // folder of another user or with a symbolic link in its place is refused).
  TInstanceGuard(std::string Folder, const std::string& Name, QObject* Parent = nullptr);
  // Stops listening, removes the socket, then releases the lock.
  ~TInstanceGuard() override;
  TInstanceGuard(const TInstanceGuard&) = delete;
  TInstanceGuard& operator=(const TInstanceGuard&) = delete;

  // Takes the lock, or hands Line to the process that holds it. While that
  // process is not listening yet (or is ending) the lock and the socket are
  // tried again for up to HandOverMs milliseconds.
  TRole Start(const std::string& Line, int HandOverMs = 10000);
  const std::string& Error() const { return FError; }
  const std::string& SocketPath() const { return FSocketPath; }
  const std::string& LockPath() const { return FLockPath; }

  // Lines received are handed to the receiver from the event loop; lines
  // that arrive while there is none wait for it.
  void SetReceiver(std::function<void(const std::string& Line)> Receiver);
  // Closes the socket (and forgets waiting lines and the receiver) but keeps
  // the lock: a later start waits for this process to end and then runs as
  // the first instance instead of handing its line to a process that ends.
  void StopListening();

  // Messages refused or broken, for the log: a peer of another user, a
  // line that stopped short, one that is too long.
  std::function<void(const std::string& Text)> OnRefused;

 private:
  struct TConnection;
  bool TryLock();
  bool Listen();
  void AcceptAll();
  void ReadFrom(TConnection* C);
  void Drop(TConnection* C);
  void Deliver(std::string Line);
  void DeliverWaiting();

  std::string FFolder;
  std::string FLockPath;
  std::string FSocketPath;
  std::string FError;
  int FLockFd = -1;
  int FListenFd = -1;
  QSocketNotifier* FListenNotifier = nullptr;
  std::deque<std::unique_ptr<TConnection>> FConnections;
  std::deque<std::string> FWaiting;
  std::function<void(const std::string&)> FReceiver;
  bool FDeliveryQueued = false;
};

// The second start's side: connects to the socket and writes the line in
// the form a first instance reads. False (with Error) when no first
// instance takes it within TimeoutMs.
bool SendToInstance(const std::string& SocketPath, const std::string& Line, int TimeoutMs, std::string& Error);
