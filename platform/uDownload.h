// One HTTPS GET of an address into a file, waited for on the calling
// thread's event loop (the window stays responsive meanwhile).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// A failed download; the text is the HTTP client's message. Canceled: the
// application is ending (its event loops were told to quit), so nobody needs
// to be told.
class EDownloadError : public std::runtime_error {
 public:
  explicit EDownloadError(const std::string& Text, bool Canceled = false)
      : std::runtime_error(Text), FCanceled(Canceled) {}
  bool Canceled() const { return FCanceled; }

 private:
  bool FCanceled;
};

inline constexpr int DownloadTimeoutMs = 10000;
inline constexpr int MaxDownloadRedirects = 10;

// Logs "Download file "<address>"" (debug), deletes an existing FileName
// (DeleteFileReport), fetches the address and writes the body into the file
// once all of it has arrived. HTTPS only (plain HTTP only in a build that
// allows it); redirections are followed, at most MaxDownloadRedirects and
// never from HTTPS to HTTP; a body larger than MaxBytes (-1: no limit) is
// refused; the whole transfer must end within TimeoutMs. Throws
// EDownloadError on any failure, leaving no file behind.
void DownloadFile(const std::string& Address, const std::string& FileName, std::int64_t MaxBytes = -1,
                  int TimeoutMs = DownloadTimeoutMs);
