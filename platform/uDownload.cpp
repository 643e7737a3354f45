/*
 * Fetches one address into a file by running a local event loop until the reply finishes, the
 * timer fires or the application quits. The address is checked and an existing target deleted
 * before the request goes out, so a failure does not leave an old file looking like the result.
 * The size limit is applied to the announced length, to the bytes as they arrive and to the
 * complete body, which is held in memory until it is written.
 */
#include "platform/uDownload.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "VersionTable.h"
#include "core/uFile.h"
#include "core/uFiles.h"
#include "core/uLog.h"

namespace {

// Neither is 0, the value a plain quit() gives exec(), so an ending application can be told from
// both.
enum : int { LoopFinished = 1, LoopTimedOut = 2 };

bool SchemeAllowed(const QUrl& Url) {
  return Url.scheme() == QLatin1String("https") ||
         (sonavi::version::WebAllowsHttp && Url.scheme() == QLatin1String("http"));
}

// Runs when an exception leaves the function too, so a transfer that timed out is aborted. Loop is
// declared after Reply and thus gone by then, so the signals of this abort reach none of the
// lambdas that use the locals.
struct TReplyDeleter {
  void operator()(QNetworkReply* Reply) const {
    Reply->abort();
    Reply->deleteLater();
  }
};

}  // namespace

void DownloadFile(const std::string& Address, const std::string& FileName, std::int64_t MaxBytes,
                  int TimeoutMs) {
  LogAdd("Download file \"" + Address + "\"", mlDebug);
  const QUrl Url(QString::fromStdString(Address), QUrl::StrictMode);
  if (!Url.isValid() || !SchemeAllowed(Url)) throw EDownloadError("Not an https address: " + Address);
  if (FileExists(FileName) && !DeleteFileReport(FileName))
    throw EDownloadError("Cannot replace the file " + FileName);

  QNetworkAccessManager Manager;
  QNetworkRequest Request(Url);
  // Never from https to http; a loop of redirections ends after ten.
  Request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  Request.setMaximumRedirectsAllowed(MaxDownloadRedirects);
  Request.setHeader(QNetworkRequest::UserAgentHeader,
                    QStringLiteral("%1/%2").arg(QLatin1String(sonavi::version::InternalName),
                                                QLatin1String(sonavi::version::ProductVersion)));
  const std::unique_ptr<QNetworkReply, TReplyDeleter> Reply(Manager.get(Request));

  QEventLoop Loop;
  bool TooLarge = false;
  // TooLarge is set before abort(), which emits finished and so ends the loop; it also prevents a
  // second abort. With MaxBytes 1000, a Size of 1000 passes and 1001 aborts.
  auto Check = [&](qint64 Size) {
    if (MaxBytes < 0 || Size <= MaxBytes || TooLarge) return;
    TooLarge = true;
    Reply->abort();
  };
  QObject::connect(Reply.get(), &QNetworkReply::metaDataChanged, &Loop, [&] {
    const QVariant Length = Reply->header(QNetworkRequest::ContentLengthHeader);
    // The announced length of the final answer, not of a redirection.
    if (Length.isValid() && !Reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
      Check(Length.toLongLong());
  });
  QObject::connect(Reply.get(), &QNetworkReply::downloadProgress, &Loop,
                   [&](qint64 Received, qint64) { Check(Received); });
  QObject::connect(Reply.get(), &QNetworkReply::finished, &Loop, [&] { Loop.exit(LoopFinished); });
  QTimer Timer;
  Timer.setSingleShot(true);
  Timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&Timer, &QTimer::timeout, &Loop, [&] { Loop.exit(LoopTimedOut); });
  Timer.start(TimeoutMs);
  // A reply that has already finished sends no further signal, and waiting for one would last
  // until the timeout.
  const int Result = Reply->isFinished() ? LoopFinished : Loop.exec();

  if (Result == LoopTimedOut)
    throw EDownloadError("No answer from " + Url.host().toStdString() + " within " +
                         std::to_string(TimeoutMs / 1000) + " seconds");
  if (Result != LoopFinished) throw EDownloadError("The program is ending", true);
  // Tested before error(), since the abort above would otherwise be reported as a canceled
  // operation.
  if (TooLarge)
    throw EDownloadError("The file is larger than " + std::to_string(MaxBytes) + " bytes");
  if (Reply->error() != QNetworkReply::NoError) throw EDownloadError(Reply->errorString().toStdString());
  const QByteArray Body = Reply->readAll();
  if (MaxBytes >= 0 && Body.size() > MaxBytes)
    throw EDownloadError("The file is larger than " + std::to_string(MaxBytes) + " bytes");
  if (!WriteBufferToFile(FileName, Body.constData(), static_cast<std::size_t>(Body.size())))
    throw EDownloadError("Cannot write the file " + FileName);
}
